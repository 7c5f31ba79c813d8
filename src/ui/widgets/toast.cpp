/*
 * Shows short messages in frameless windows stacked upward from the bottom of a parent window.
 * show_toast creates a toast, whose constructor wraps the text, fixes its size and starts its
 * timer; stack then places it among those in _shown. The timer and a mouse press both end in
 * dismiss, whose dismissed signal makes the manager run stack again, so the remaining toasts move
 * down. The manager holds toasts through QPointer, since they delete themselves on closing or go
 * with their parent.
 */
#include "ui/widgets/toast.h"

#include "base/constants.h"
#include "ui/themes/theme_follower.h"
#include "ui/widgets/overlay_message.h"
#include "ui/widgets/text_width.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>

namespace marivelt {

namespace {

// The text with line breaks so that no line is wider than `width` in `font`.
QString wrapped(const QString& text, const QFont& font, int width) {
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        lines << OverlayMessage::wrapped_paragraph(paragraph, font, width);
        // Adds an entry for an empty paragraph, so that a blank line in the message is kept.
        if (paragraph.isEmpty()) lines << QString();
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

ToastManager& ToastManager::instance() {
    static ToastManager manager;
    return manager;
}

void ToastManager::set_parent(QWidget* parent) {
    _parent = parent;
}

void ToastManager::show_toast(const QString& message, const QString& toast_type, int duration_ms,
                              std::function<void()> on_click) {
    // _parent is a QPointer, so this also covers a parent that has since been destroyed.
    if (!_parent) return;
    auto* toast = new ToastNotification(message, toast_type, duration_ms, std::move(on_click), _parent,
                                        max_toast_width(_parent->width()));
    _shown.append(toast);
    QObject::connect(toast, &ToastNotification::dismissed, [this] { stack(); });
    // Placed before it is shown, so the toast does not appear elsewhere first. This works because
    // the constructor has already settled its size.
    stack();
    toast->show();
}

void ToastManager::stack() {
    // A toast that has just closed still exists until its deferred deletion, so a null check alone
    // would leave a gap in its place; is_dismissed catches it.
    _shown.removeIf([](const QPointer<ToastNotification>& toast) { return !toast || toast->is_dismissed(); });
    if (!_parent) return;
    const QRect parent_rect(_parent->mapToGlobal(QPoint(0, 0)), _parent->size());
    int below = 0;
    for (const QPointer<ToastNotification>& toast : _shown) {
        toast->move(toast_position(parent_rect, toast->size(), below));
        // With toasts 40 high, the first gets below 0, the second 48 and the third 96.
        below += toast->height() + kSpacing;
    }
}

QPoint ToastManager::toast_position(const QRect& parent_rect, const QSize& toast_size, int below) {
    const int x = parent_rect.center().x() - toast_size.width() / 2;
    // QRect's bottom is top + height - 1. For a parent at 0,0 of 800 by 600 and a toast of 200 by
    // 40, x is 399 - 100 = 299 and y is 599 - 40 - 20 = 539, or 491 with below at 48.
    const int y = parent_rect.bottomLeft().y() - toast_size.height() - kBottomMargin - below;
    return {x, y};
}

int ToastManager::max_toast_width(int parent_width) {
    // A narrow window still leaves room for a few words a line.
    return std::max(parent_width - 2 * kSideMargin, 120);
}

ToastNotification::ToastNotification(const QString& message, const QString& toast_type, int duration_ms,
                                     std::function<void()> on_click, QWidget* parent, int max_width)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::Tool),
      _message(message),
      _toast_type(toast_type),
      _on_click(std::move(on_click)) {
    setAttribute(Qt::WA_TranslucentBackground, true);
    // close() then schedules the deletion instead of just hiding the window; the object lives on
    // until control returns to the event loop.
    setAttribute(Qt::WA_DeleteOnClose, true);
    // Keeps the keyboard focus where the user is working.
    setAttribute(Qt::WA_ShowWithoutActivating, true);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* container = new QWidget(this);
    container->setObjectName(QStringLiteral("ToastContainer"));
    container->setAttribute(Qt::WA_StyledBackground, true);
    ThemeFollower::set_style_sheet(container, [toast_type] {
        return QStringLiteral(
                   "#ToastContainer { background: %1; border: 2px solid %2; "
                   "border-radius: 8px; }")
            .arg(Colors::BG_SURFACE, border_color(toast_type));
    });
    outer->addWidget(container);

    auto* inner = new QHBoxLayout(container);
    inner->setContentsMargins(16, 12, 16, 12);
    _label = new QLabel(message, container);
    // Messages carry error texts and names from outside: never read them as markup.
    _label->setTextFormat(Qt::PlainText);
    _label->setWordWrap(false);
    ThemeFollower::set_style_sheet(_label, [] {
        return QStringLiteral("color: %1; font-size: 13px; background: transparent; border: none;")
            .arg(Colors::TEXT_PRIMARY);
    });
    inner->addWidget(_label);
    if (max_width > 0) {
        // Lines broken here, between words where it can and inside a long word (a path) where it
        // must, so every line fits: a label's own wrapping never breaks inside a word. Measured
        // before the first sizing, which the layouts keep until the toast shows.
        _label->ensurePolished();
        const QMargins margins = inner->contentsMargins();
        // What is left for text inside the container's margins: 760 gives 760 - 32 = 728. The
        // floor of 40 applies to a max_width below 72.
        const int room = std::max(max_width - margins.left() - margins.right(), 40);
        int widest = 0;
        for (const QString& line : message.split(QLatin1Char('\n')))
            widest = std::max(widest, text_width(_label->font(), line));
        // A message whose longest line fits keeps its text and natural width; just a wider one is
        // broken and fixed to the full room.
        if (widest > room) {
            _label->setText(wrapped(message, _label->font(), room));
            _label->setFixedWidth(room);
        }
    }
    // Gives the window its final size now, as stack reads size() and height() before the toast is
    // shown.
    adjustSize();

    _timer = new QTimer(this);
    _timer->setSingleShot(true);
    _timer->setInterval(duration_ms);
    connect(_timer, &QTimer::timeout, this, &ToastNotification::dismiss);
    // The duration counts from construction, not from the moment the window appears.
    _timer->start();
}

QString ToastNotification::border_color(const QString& toast_type) {
    if (toast_type == QStringLiteral("success")) return Colors::SUCCESS;
    if (toast_type == QStringLiteral("warning")) return Colors::WARNING;
    if (toast_type == QStringLiteral("error")) return Colors::DANGER;
    // "info" and any unknown word end here.
    return Colors::ACCENT;
}

QString ToastNotification::message() const {
    return _message;
}

int ToastNotification::duration_ms() const {
    return _timer->interval();
}

void ToastNotification::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // A second press while the window is closing must not run the handler again.
    if (_dismissed) return;
    // Taken first: the handler may show another toast or close windows.
    const std::function<void()> on_click = std::exchange(_on_click, {});
    // The handler sits in a local copy and runs last, with no member used after it, so it may do
    // anything to this toast.
    dismiss();
    if (on_click) on_click();
}

void ToastNotification::dismiss() {
    if (_dismissed) return;
    // Set before closing and signalling: it stops a second run, and stack relies on it to drop
    // this toast while handling dismissed.
    _dismissed = true;
    _timer->stop();
    close();
    Q_EMIT dismissed();
}

}  // namespace marivelt
