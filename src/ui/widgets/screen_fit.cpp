#include "ui/widgets/screen_fit.h"

#include "ui/themes/theme_follower.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <utility>

namespace marivelt {

namespace {

// Watches every window of the application as it is shown and resized.
class OnScreenGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show && event->type() != QEvent::Resize) return false;
        auto* window = qobject_cast<QWidget*>(watched);
        if (!window || !window->isWindow() || !window->isVisible()) return false;
        if (window->windowType() == Qt::ToolTip || window->windowType() == Qt::Popup) return false;
        hold_on_screen(*window);
        return false;
    }

private:
    static void hold_on_screen(QWidget& window) {
        const QRect area = ScreenFit::available_area(&window);
        if (area.isEmpty()) return;
        // The frame drawn around the window by the window manager counts too.
        const QSize frame = window.frameGeometry().size() - window.size();
        const QSize room = (area.size() - frame).expandedTo(QSize(1, 1));
        if (window.minimumWidth() > room.width() || window.minimumHeight() > room.height())
            window.setMinimumSize(window.minimumSize().boundedTo(room));
        if (window.maximumWidth() > room.width() || window.maximumHeight() > room.height())
            window.setMaximumSize(window.maximumSize().boundedTo(room));
        if (window.width() > room.width() || window.height() > room.height())
            window.resize(window.size().boundedTo(room));
        const QRect placed = window.frameGeometry();
        if (!area.contains(placed)) {
            const int x = std::clamp(placed.x(), area.left(), std::max(area.left(), area.right() + 1 - placed.width()));
            const int y = std::clamp(placed.y(), area.top(), std::max(area.top(), area.bottom() + 1 - placed.height()));
            if (x != placed.x() || y != placed.y()) window.move(x, y);
        }
    }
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

QRect ScreenFit::available_area(const QWidget* widget) {
    const QScreen* screen = widget ? widget->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QSize ScreenFit::bounded(QSize wanted, const QWidget* widget, int margin) {
    const QRect area = available_area(widget);
    if (area.isEmpty()) return wanted;
    return wanted.boundedTo(QSize(std::max(area.width() - 2 * margin, 1), std::max(area.height() - 2 * margin, 1)));
}

void ScreenFit::keep_windows_on_screen(QApplication& application) {
    const QString name = QStringLiteral("marivelt-on-screen-guard");
    if (application.findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return;
    auto* guard = new OnScreenGuard(&application);
    guard->setObjectName(name);
    application.installEventFilter(guard);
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
    const QSize frame = dialog.frameGeometry().size() - dialog.size();
    const QSize room = (available_area(&dialog).size() - frame).expandedTo(QSize(1, 1));
    const QWidget* page = scroll->widget();
    scroll->setMinimumSize(page->sizeHint().expandedTo(page->minimumSizeHint()).boundedTo(room));
}

}  // namespace marivelt
