#include "ui/widgets/screen_fit.h"

#include "ui/themes/theme_follower.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <utility>

namespace marivelt {

namespace {

ScreenFit::FrameProbe& frame_probe() {
    static ScreenFit::FrameProbe probe;
    return probe;
}

std::optional<QMargins> platform_frame(const QWidget& window) {
    if (window.windowFlags() & Qt::FramelessWindowHint || window.isFullScreen()) return QMargins();
    const QWindow* handle = window.windowHandle();
    if (!handle || !window.isVisible()) return std::nullopt;
    // A window manager reports the frame once it has drawn one: until then the margins are empty.
    const QMargins margins = handle->frameMargins();
    if (margins.isNull()) return std::nullopt;
    return margins;
}

QSize frame_size(const QMargins& frame) {
    return {frame.left() + frame.right(), frame.top() + frame.bottom()};
}

// What the window may take of its screen: all of it in full screen, else the available area
// less its frame (or the room a frame will need, until it is known).
QSize room_for(const QWidget& window) {
    if (window.isFullScreen()) {
        const QScreen* screen = ScreenFit::screen_of(&window);
        return screen ? screen->geometry().size() : QSize();
    }
    const QRect area = ScreenFit::available_area(&window);
    if (area.isEmpty()) return {};
    // A maximised window is framed by the platform, which tells the frame as it does so.
    const QMargins unknown = window.isMaximized() ? QMargins() : ScreenFit::ASSUMED_FRAME;
    const QMargins frame = ScreenFit::known_frame(window).value_or(unknown);
    return (area.size() - frame_size(frame)).expandedTo(QSize(1, 1));
}

// The limits a window's own code set, told apart from those the guard set for the screen it
// was on: a limit that still reads as the guard left it is the guard's.
constexpr const char* OWN_MINIMUM = "marivelt_own_minimum";
constexpr const char* OWN_MAXIMUM = "marivelt_own_maximum";
constexpr const char* HELD_MINIMUM = "marivelt_held_minimum";
constexpr const char* HELD_MAXIMUM = "marivelt_held_maximum";
constexpr const char* FRAME_ASSUMED = "marivelt_frame_assumed";
constexpr const char* SCREEN_WATCHED = "marivelt_screen_watched";

QSize own_limit(const QWidget& window, const char* own, const char* held, QSize now) {
    const QVariant left = window.property(held);
    if (left.isValid() && left.toSize() == now) return window.property(own).toSize();
    return now;
}

void set_limits(QWidget& window, QSize minimum, QSize maximum) {
    // In the order that never leaves the minimum above the maximum between the two calls.
    if (maximum.width() >= window.minimumWidth() && maximum.height() >= window.minimumHeight()) {
        if (window.maximumSize() != maximum) window.setMaximumSize(maximum);
        if (window.minimumSize() != minimum) window.setMinimumSize(minimum);
    } else {
        if (window.minimumSize() != minimum) window.setMinimumSize(minimum);
        if (window.maximumSize() != maximum) window.setMaximumSize(maximum);
    }
}

// Watches every window of the application as it is shown, resized, moved and changes state.
class OnScreenGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Resize && type != QEvent::Move &&
            type != QEvent::WindowStateChange && type != QEvent::WindowActivate)
            return false;
        auto* window = qobject_cast<QWidget*>(watched);
        if (!window || !window->isWindow() || !window->isVisible()) return false;
        if (window->windowType() == Qt::ToolTip || window->windowType() == Qt::Popup) return false;
        if (type == QEvent::Show) watch_screen(*window);
        // A move only tells of another screen, or of a frame now known: the window stays where the
        // user put it unless the frame it has now takes it past the screen.
        const bool frame_arrived = window->property(FRAME_ASSUMED).toBool() && ScreenFit::known_frame(*window);
        const bool place =
            type == QEvent::Show || type == QEvent::Resize || type == QEvent::WindowStateChange || frame_arrived;
        hold_on_screen(*window, place);
        return false;
    }

private:
    void watch_screen(QWidget& window) {
        QWindow* handle = window.windowHandle();
        if (!handle || window.property(SCREEN_WATCHED).toBool()) return;
        window.setProperty(SCREEN_WATCHED, true);
        QPointer<QWidget> watched(&window);
        connect(handle, &QWindow::screenChanged, this, [this, watched] {
            if (watched && watched->isVisible()) hold_on_screen(*watched, true);
        });
    }

    void hold_on_screen(QWidget& window, bool place) {
        if (_holding) return;
        const QScopedValueRollback<bool> holding(_holding, true);
        const QSize room = room_for(window);
        if (room.isEmpty()) return;
        window.setProperty(FRAME_ASSUMED, !ScreenFit::known_frame(window).has_value());

        const QSize own_minimum = own_limit(window, OWN_MINIMUM, HELD_MINIMUM, window.minimumSize());
        const QSize own_maximum = own_limit(window, OWN_MAXIMUM, HELD_MAXIMUM, window.maximumSize());
        const QSize minimum = own_minimum.boundedTo(room);
        const QSize maximum = own_maximum.boundedTo(room);
        window.setProperty(OWN_MINIMUM, own_minimum);
        window.setProperty(OWN_MAXIMUM, own_maximum);
        window.setProperty(HELD_MINIMUM, minimum);
        window.setProperty(HELD_MAXIMUM, maximum);
        set_limits(window, minimum, maximum);

        // Full screen and maximised windows are placed by the platform.
        if (!place || window.isFullScreen() || window.isMaximized() || window.isMinimized()) return;
        if (window.width() > room.width() || window.height() > room.height())
            window.resize(window.size().boundedTo(room));
        const QRect area = ScreenFit::available_area(&window);
        const QRect placed = window.frameGeometry();
        if (!area.contains(placed)) {
            const int x = std::clamp(placed.x(), area.left(), std::max(area.left(), area.right() + 1 - placed.width()));
            const int y = std::clamp(placed.y(), area.top(), std::max(area.top(), area.bottom() + 1 - placed.height()));
            if (x != placed.x() || y != placed.y()) window.move(x, y);
        }
    }

    bool _holding = false;
};

// Sets a window's fixed size again on each occasion its room may have changed.
class FixedSizeFollower : public QObject {
public:
    FixedSizeFollower(QWidget& window, std::function<void()> fit) : QObject(&window), _fit(std::move(fit)) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::Show || type == QEvent::Move || type == QEvent::WindowActivate) _fit();
        return false;
    }

private:
    std::function<void()> _fit;
};

// Runs `refit` whenever the page lays itself out anew (a line shown, a font changed) and when a
// window it watches too is shown.
class LayoutFollower : public QObject {
public:
    LayoutFollower(QWidget& page, std::function<void()> refit) : QObject(&page), _refit(std::move(refit)) {
        page.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Shown, the window's frame is known, which the room on the screen leaves out.
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) _refit();
        return false;
    }

private:
    std::function<void()> _refit;
};

}  // namespace

QScreen* ScreenFit::screen_of(const QWidget* widget) {
    if (!widget) return QGuiApplication::primaryScreen();
    const QWidget* window = widget->window();
    if (window->isVisible()) {
        if (QScreen* under = QGuiApplication::screenAt(window->frameGeometry().center())) return under;
    }
    if (QScreen* own = widget->screen()) return own;
    return QGuiApplication::primaryScreen();
}

QRect ScreenFit::available_area(const QWidget* widget) {
    const QScreen* screen = screen_of(widget);
    return screen ? screen->availableGeometry() : QRect();
}

QSize ScreenFit::bounded(QSize wanted, const QWidget* widget, int margin) {
    const QRect area = available_area(widget);
    if (area.isEmpty()) return wanted;
    return wanted.boundedTo(QSize(std::max(area.width() - 2 * margin, 1), std::max(area.height() - 2 * margin, 1)));
}

QSize ScreenFit::bounded_window(QSize wanted, const QWidget* window) {
    if (!window) return wanted;
    const QSize room = room_for(*window);
    return room.isEmpty() ? wanted : wanted.boundedTo(room);
}

std::optional<QMargins> ScreenFit::known_frame(const QWidget& window) {
    if (const FrameProbe& probe = frame_probe()) return probe(window);
    return platform_frame(window);
}

void ScreenFit::set_frame_probe(FrameProbe probe) {
    frame_probe() = std::move(probe);
}

void ScreenFit::keep_windows_on_screen(QApplication& application) {
    const QString name = QStringLiteral("marivelt-on-screen-guard");
    if (application.findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return;
    auto* guard = new OnScreenGuard(&application);
    guard->setObjectName(name);
    application.installEventFilter(guard);
}

void ScreenFit::hold_fixed_size(QWidget& window, std::function<QSize()> wanted) {
    const auto fit = [&window, wanted = std::move(wanted)] {
        const QSize size = bounded_window(wanted(), &window);
        if (window.minimumSize() != size || window.maximumSize() != size) window.setFixedSize(size);
    };
    fit();
    ThemeFollower::on_change(&window, fit);
    new FixedSizeFollower(window, fit);
}

void ScreenFit::scroll_when_short(QDialog& dialog) {
    QLayout* content = dialog.layout();
    if (!content) return;
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("dialogPage"));
    // Takes the layout over, and with it every widget the layout holds.
    page->setLayout(content);
    auto* scroll = new QScrollArea(&dialog);
    scroll->setObjectName(QStringLiteral("dialogScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#dialogScroll, QWidget#dialogPage { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(page);
    auto* outer = new QVBoxLayout(&dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    const auto fit = [&dialog] { refit_scroll(dialog); };
    fit();
    ThemeFollower::on_change(&dialog, fit);
    dialog.installEventFilter(new LayoutFollower(*page, fit));
}

void ScreenFit::refit_scroll(QDialog& dialog) {
    auto* scroll = dialog.findChild<QScrollArea*>(QStringLiteral("dialogScroll"), Qt::FindDirectChildrenOnly);
    if (!scroll || !scroll->widget()) return;
    // The whole content where the screen has room for it: no scroll bar then.
    const QWidget* page = scroll->widget();
    scroll->setMinimumSize(bounded_window(page->sizeHint().expandedTo(page->minimumSizeHint()), &dialog));
}

}  // namespace marivelt
