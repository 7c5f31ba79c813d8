/*
 * Wraps one session widget in a top-level window made of a title strip, the content and an
 * optional status bar. The content is only lent: dock_back hands it out again, and whatever is
 * still inside when the window is deleted goes with it. Two kinds of close meet in closeEvent: a
 * user's close asks the guard and emits closed, while close_for_dock sets a flag that skips both.
 * To keep the session widget, dock_back therefore has to run before close_for_dock. F11 and the
 * strip's button share toggle_fullscreen, which hides the strip and the status bar.
 */
#include "ui/connections/tabs/detached_window.h"

#include "base/constants.h"
#include "ui/connections/monitoring/session_status_bar.h"
#include "ui/themes/theme_follower.h"
#include "ui/themes/themed_icon.h"
#include "ui/widgets/protocol_badge.h"

#include <QCloseEvent>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace marivelt {

namespace {

// A button of the title strip: `size` and `padding` are its style sheet's declarations; `background`
// and `hover` name palette colours, read again on every theme change.
QPushButton* strip_button(const QString& text, const QString& tool_tip, const QString& size, const QString& padding,
                          const QString* background, const QString* hover, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(tool_tip);
    // The pointers are copied, not the colours, so the strings must outlive the button; both calls
    // pass the palette's own variables. For the dock button %1 becomes "font-size: 11px" and %4
    // "padding: 3px 10px".
    ThemeFollower::set_style_sheet(button, [size, padding, background, hover] {
        return QStringLiteral(
                   "QPushButton { %1; font-weight: 600; color: %2; background: %3; border: none; "
                   "border-radius: 4px; %4; } QPushButton:hover { background: %5; }")
            .arg(size, Colors::TEXT_PRIMARY, *background, padding, *hover);
    });
    return button;
}

}  // namespace

DetachedTabWindow::DetachedTabWindow(const QString& tab_id, const QString& label, const QString& protocol,
                                     const std::optional<QString>& color, QWidget* content_widget, QWidget* parent,
                                     SessionStatusBar* status_bar)
    : QMainWindow(parent), _tab_id(tab_id), _label(label), _protocol(protocol), _color(color), _status_bar(status_bar) {
    // A closed window is never reused; left alive it would hold the session widget.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("%1 — %2 %3").arg(QString::fromUtf8(APP_NAME), protocol.toUpper(), label));
    setMinimumSize(640, 480);
    resize(900, 600);
    ThemeFollower::set_style_sheet(
        this, [] { return QStringLiteral("QMainWindow { background: %1; }").arg(Colors::BG_PRIMARY); });

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _title_strip = build_title_strip();
    layout->addWidget(_title_strip);

    _content = new QWidget(central);
    _content_layout = new QVBoxLayout(_content);
    _content_layout->setContentsMargins(0, 0, 0, 0);
    _content_layout->setSpacing(0);
    if (content_widget) {
        _content_layout->addWidget(content_widget);
        // A change of parent hides a widget, so it has to be shown again.
        content_widget->show();
    }
    // The stretch gives the content the height that the strip and status bar leave over; with both
    // hidden it fills the window.
    layout->addWidget(_content, 1);

    if (_status_bar) {
        layout->addWidget(_status_bar);
        _status_bar->show();
    }
    setCentralWidget(central);

    move(QCursor::pos());

    auto* fullscreen = new QShortcut(QKeySequence(Qt::Key_F11), this);
    // Fires whichever child of this window has the focus, and not while another window is active.
    fullscreen->setContext(Qt::WindowShortcut);
    connect(fullscreen, &QShortcut::activated, this, &DetachedTabWindow::toggle_fullscreen);
}

DetachedTabWindow::~DetachedTabWindow() = default;

QWidget* DetachedTabWindow::build_title_strip() {
    auto* strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("detachedTitleStrip"));
    strip->setAttribute(Qt::WA_StyledBackground);
    strip->setFixedHeight(36);
    // The id selector keeps this background off the badge, label and buttons inside the strip.
    ThemeFollower::set_style_sheet(
        strip, [] { return QStringLiteral("#detachedTitleStrip { background: %1; }").arg(Colors::BG_DARKER); });
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(12, 0, 8, 0);
    row->setSpacing(8);

    auto* badge = new ProtocolBadge(_protocol, strip);
    badge->setObjectName(QStringLiteral("protocolBadge"));
    badge->setFixedHeight(18);
    ThemeFollower::set_style_sheet(badge, [] {
        return QStringLiteral(
                   "QLabel { font-size: 9px; font-weight: 700; color: %1; background: %2; "
                   "border-radius: 3px; padding: 1px 4px; }")
            .arg(Colors::TEXT_MUTED, Colors::BG_HOVER);
    });
    row->addWidget(badge);

    if (_color) {
        auto* dot = new QLabel(strip);
        dot->setObjectName(QStringLiteral("colorDot"));
        dot->setFixedSize(8, 8);
        // The colour belongs to the tab and not to the theme, so it is set once; a radius of 4 on
        // 8 by 8 pixels makes a circle.
        dot->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 4px; }").arg(*_color));
        row->addWidget(dot);
    }

    auto* label = new QLabel(_label, strip);
    label->setObjectName(QStringLiteral("tabLabel"));
    ThemeFollower::set_style_sheet(label, [] {
        return QStringLiteral(
                   "QLabel { font-size: 12px; font-weight: 600; color: %1; "
                   "background: transparent; }")
            .arg(Colors::TEXT_PRIMARY);
    });
    row->addWidget(label, 1);

    _fullscreen_button =
        strip_button(QString(), QStringLiteral("Toggle fullscreen (F11)"), QStringLiteral("font-size: 14px"),
                     QStringLiteral("padding: 1px 8px"), &Colors::BG_HOVER, &Colors::BORDER, strip);
    _fullscreen_button->setIcon(themed_icon(QStringLiteral("fullscreen.svg"), Colors::TEXT_PRIMARY, 14));
    // The icon is built for one colour and the style sheet does not recolour it, so a theme change
    // has to build it again.
    ThemeFollower::on_change(_fullscreen_button, [button = _fullscreen_button] {
        button->setIcon(themed_icon(QStringLiteral("fullscreen.svg"), Colors::TEXT_PRIMARY, 14));
    });
    _fullscreen_button->setIconSize(QSize(14, 14));
    connect(_fullscreen_button, &QPushButton::clicked, this, &DetachedTabWindow::toggle_fullscreen);
    row->addWidget(_fullscreen_button);

    _dock_button = strip_button(QStringLiteral("Dock"), QStringLiteral("Dock back to main window"),
                                QStringLiteral("font-size: 11px"), QStringLiteral("padding: 3px 10px"), &Colors::ACCENT,
                                &Colors::ACCENT_HOVER, strip);
    connect(_dock_button, &QPushButton::clicked, this, [this] { Q_EMIT dock_requested(_tab_id); });
    row->addWidget(_dock_button);
    return strip;
}

// Releases the first widget in the content layout to the caller, who has to give it a new parent
// or delete it. An empty layout, as after an earlier call, gives null.
QWidget* DetachedTabWindow::dock_back() {
    for (int i = 0; i < _content_layout->count(); ++i) {
        QWidget* widget = _content_layout->itemAt(i)->widget();
        if (!widget) continue;
        // takeAt hands over the layout item, which is deleted here; the widget it pointed to lives
        // on.
        delete _content_layout->takeAt(i);
        widget->setParent(nullptr);
        return widget;
    }
    return nullptr;
}

void DetachedTabWindow::leave_fullscreen() {
    showNormal();
    _title_strip->show();
    if (_status_bar) _status_bar->show();
}

void DetachedTabWindow::toggle_fullscreen() {
    if (isFullScreen()) {
        leave_fullscreen();
        return;
    }
    _title_strip->hide();
    if (_status_bar) _status_bar->hide();
    showFullScreen();
}

void DetachedTabWindow::close_for_dock() {
    // Set before close(), which runs closeEvent at once. It is never reset, since an accepted
    // close deletes the window.
    _closing_for_dock = true;
    close();
}

void DetachedTabWindow::closeEvent(QCloseEvent* event) {
    // A live session closed by the user gets the same question a docked tab gets.
    if (!_closing_for_dock && _close_guard && !_close_guard(_tab_id)) {
        // An ignored close keeps the window alive in spite of WA_DeleteOnClose, and the next
        // attempt asks again.
        event->ignore();
        return;
    }
    if (isFullScreen()) leave_fullscreen();
    // Emitted before the window is deleted, so a directly connected receiver can end the session
    // while its widget still exists.
    if (!_closing_for_dock) Q_EMIT closed(_tab_id);
    event->accept();
}

}  // namespace marivelt
