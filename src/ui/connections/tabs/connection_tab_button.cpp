#include "ui/connections/tabs/connection_tab_button.h"

#include "base/constants.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/protocol_badge.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyleOption>

#include <algorithm>

namespace marivelt {

namespace {

// The muted text colour where it reads on the tab's present background; the hover fill is a
// palette colour read at each restyle, so a theme change takes the new one.
void style_small_button(QPushButton* button, const QString& tab_background, const QString& hover_background) {
    button->setStyleSheet(InterfaceFont::scaled_sheet(
        QStringLiteral("QPushButton { color: %1; font-size: 12px; background: transparent; border: "
                       "none; border-radius: 4px; padding: 0px; margin: 0px; }"
                       "QPushButton:hover { color: #ffffff; background: %2; }")
            .arg(readable_on(tab_background, Colors::TEXT_MUTED), hover_background)));
}

// Styled by the tab's look, which restyles it with every state and theme change.
QPushButton* small_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(escape_mnemonic(text), parent);
    button->setFixedSize(22, 22);
    button->setCursor(Qt::PointingHandCursor);
    // A pointer control: a Space meant for the terminal must never press it.
    button->setFocusPolicy(Qt::NoFocus);
    button->hide();
    return button;
}

}  // namespace

ConnectionTabButton::ConnectionTabButton(const QString& tab_id, const QString& label, const QString& protocol,
                                         const std::optional<QString>& color, bool show_fullscreen, QWidget* parent)
    : QWidget(parent), _tab_id(tab_id), _label_text(label), _protocol(protocol) {
    setObjectName(QStringLiteral("ConnectionTab"));
    setFixedHeight(40);
    // As wide as its content: the strip's free width stays free rather than widen the tabs.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 4, 0);
    layout->setSpacing(6);

    set_color(color);

    _badge = new ProtocolBadge(protocol, this);
    _badge->setFixedHeight(18);
    ThemeFollower::set_style_sheet(_badge, [] {
        return QStringLiteral(
                   "QLabel { font-size: 9px; font-weight: 700; color: %1; background: %2; "
                   "border-radius: 3px; padding: 1px 4px; border: none; }")
            .arg(readable_on(Colors::BG_HOVER, Colors::TEXT_MUTED), Colors::BG_HOVER);
    });
    layout->addWidget(_badge);

    // A narrow tab shortens its label further rather than squeeze it under the badge.
    _label = new ElidedLabel(QString(), this);
    // The tab asks for room for the whole label and gives way down to the ellipsis only when the
    // strip is short of space.
    _label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    show_label();
    layout->addWidget(_label, 1);

    if (show_fullscreen) {
        _fullscreen_button = small_button(QStringLiteral("[ ]"), this);
        _fullscreen_button->setToolTip(QStringLiteral("Fullscreen (F11)"));
        connect(_fullscreen_button, &QPushButton::clicked, this, [this] { Q_EMIT fullscreen_clicked(_tab_id); });
        layout->addWidget(_fullscreen_button);
    }
    _close_button = small_button(QStringLiteral("\u2715"), this);
    connect(_close_button, &QPushButton::clicked, this, [this] { Q_EMIT close_requested(_tab_id); });
    layout->addWidget(_close_button);

    apply_look();
    ThemeFollower::on_change(this, [this] { apply_look(); });
}

void ConnectionTabButton::set_color(const std::optional<QString>& color) {
    _color = color && !color->isEmpty() ? color : std::nullopt;
    if (!_color) {
        delete _color_bar;
        _color_bar = nullptr;
        return;
    }
    if (!_color_bar) {
        _color_bar = new QWidget(this);
        _color_bar->setObjectName(QStringLiteral("tabColorBar"));
        _color_bar->setFixedSize(3, 28);
        _color_bar->setAttribute(Qt::WA_StyledBackground);
        static_cast<QHBoxLayout*>(layout())->insertWidget(0, _color_bar);
    }
    _color_bar->setStyleSheet(
        QStringLiteral("#tabColorBar { background: %1; border-radius: 1px; border: none; }").arg(*_color));
}

void ConnectionTabButton::set_active(bool active) {
    _active = active;
    set_small_buttons_visible(active);
    apply_look();
}

void ConnectionTabButton::set_small_buttons_visible(bool visible) {
    if (_fullscreen_button) _fullscreen_button->setVisible(visible);
    _close_button->setVisible(visible);
}

void ConnectionTabButton::apply_look() {
    QString background, border, radius, label_style;
    if (_active) {
        background = QStringLiteral("#2d2351");
        border = QStringLiteral("3px solid %1").arg(Colors::ACCENT);
        radius = QStringLiteral("6px");
        label_style = QStringLiteral("color: #ffffff; font-size: 12px; font-weight: 700;");
    } else if (_hovered) {
        background = Colors::BG_HOVER;
        border = QStringLiteral("2px solid transparent");
        radius = QStringLiteral("6px");
        label_style = QStringLiteral("color: %1; font-size: 12px;").arg(Colors::TEXT_PRIMARY);
    } else {
        // A framed tab on the surface colour, so an inactive tab reads as a tab, not as loose text.
        background = Colors::BG_SURFACE;
        border = QStringLiteral("2px solid transparent");
        radius = QStringLiteral("6px");
        label_style =
            QStringLiteral("color: %1; font-size: 12px;").arg(readable_on(Colors::BG_SURFACE, Colors::TEXT_MUTED));
    }
    setStyleSheet(QStringLiteral("#ConnectionTab { background: %1; border: none; border-bottom: %2; "
                                 "border-top-left-radius: %3; border-top-right-radius: %3; }")
                      .arg(background, border, radius));
    _label->setStyleSheet(
        InterfaceFont::scaled_sheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(label_style)));
    _label->set_widest(InterfaceFont::pixels(kMaxLabelWidth));
    const QString under = _active ? QStringLiteral("#2d2351") : background;
    if (_fullscreen_button) style_small_button(_fullscreen_button, under, Colors::ACCENT);
    style_small_button(_close_button, under, Colors::DANGER);
}

// At least 120 px, and never less than the badge, the small buttons (hidden ones too, so a hover
// never changes the width) and a sliver of the label need side by side.
QSize ConnectionTabButton::minimumSizeHint() const {
    const QHBoxLayout* row = static_cast<QHBoxLayout*>(layout());
    const QMargins margins = row->contentsMargins();
    int width = margins.left() + margins.right();
    int items = 0;
    for (const QWidget* part : {_color_bar, static_cast<QWidget*>(_badge), static_cast<QWidget*>(_label),
                                static_cast<QWidget*>(_fullscreen_button), static_cast<QWidget*>(_close_button)}) {
        if (!part) continue;
        width += std::max(part->minimumWidth(), part->minimumSizeHint().width());
        ++items;
    }
    width += row->spacing() * std::max(items - 1, 0);
    return {std::max(MINIMUM_WIDTH, width), QWidget::minimumSizeHint().height()};
}

QSize ConnectionTabButton::sizeHint() const {
    return QWidget::sizeHint().expandedTo(minimumSizeHint());
}

void ConnectionTabButton::paintEvent(QPaintEvent*) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void ConnectionTabButton::enterEvent(QEnterEvent* event) {
    _hovered = true;
    set_small_buttons_visible(true);
    apply_look();
    QWidget::enterEvent(event);
}

void ConnectionTabButton::leaveEvent(QEvent* event) {
    _hovered = false;
    set_small_buttons_visible(_active);
    apply_look();
    QWidget::leaveEvent(event);
}

void ConnectionTabButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        _press_point = event->position().toPoint();
        _dragging = false;
    } else if (event->button() == Qt::MiddleButton) {
        Q_EMIT close_requested(_tab_id);
    }
    event->accept();
}

void ConnectionTabButton::mouseMoveEvent(QMouseEvent* event) {
    if (!_press_point || _dragging) return;
    const QPoint position = event->position().toPoint();
    if ((position - *_press_point).manhattanLength() < QApplication::startDragDistance()) return;
    _dragging = true;
    const QString id = _tab_id;
    QPointer<ConnectionTabButton> alive(this);
    Q_EMIT drag_requested(id, position);
    // The drag ran a nested event loop: this tab may be gone by now.
    if (!alive) return;
    _press_point.reset();
}

void ConnectionTabButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const bool was_click = _press_point && !_dragging;
    _press_point.reset();
    _dragging = false;
    if (was_click) Q_EMIT clicked(_tab_id);
}

void ConnectionTabButton::set_label(const QString& label) {
    _label_text = label;
    show_label();
}

void ConnectionTabButton::show_label() {
    // A long label is cut with an ellipsis, so one tab cannot push the others off the strip; the
    // whole label stays in the tool tip.
    _label->set_tool_tip_when_cut(true);
    _label->set_widest(InterfaceFont::pixels(kMaxLabelWidth));
    _label->set_full_text(_label_text);
}

}  // namespace marivelt
