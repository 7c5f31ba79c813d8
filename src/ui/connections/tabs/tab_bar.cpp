/*
 * Shows session tabs in a sideways-scrolling strip and turns clicks, wheel turns and drags into
 * signals. A hash finds a tab's button by id, while the layout alone holds the visible order,
 * which a drop changes. Adding a tab, removing the active one, dropping one and pressing its
 * full-screen button all go through select_tab, so the active id, the buttons' looks, the
 * scrolling and the signal stay in step. A drag blocks in the drag runner until it ends, either in
 * this bar's drop handler or, when no target took it, possibly in a detach request.
 */
#include "ui/connections/tabs/tab_bar.h"

#include "base/constants.h"
#include "ui/connections/tabs/connection_tab_button.h"
#include "ui/connections/tabs/tab_bar_icon_button.h"
#include "ui/themes/theme_follower.h"

#include <QApplication>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringDecoder>
#include <QWheelEvent>

namespace marivelt {

namespace {

ConnectionTabBar::DragOutcome run_platform_drag(QDrag& drag) {
    // exec blocks in its own event loop until the drag ends and reports only the action, so the
    // cursor is read straight afterwards to learn where it ended.
    const Qt::DropAction action = drag.exec(Qt::MoveAction);
    return {action, QCursor::pos()};
}

// The tab id a payload names, or nothing when it is not valid UTF-8.
std::optional<QString> decode_tab_id(const QByteArray& payload) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoder's call yields a lazy result; naming the type QString makes the decoding happen
    // here. With auto, hasError would be asked before a byte had been read.
    QString id = decoder(payload);
    if (decoder.hasError()) return std::nullopt;
    return id;
}

}  // namespace

ConnectionTabBar::ConnectionTabBar(QWidget* parent) : QWidget(parent), _drag_runner(run_platform_drag) {
    setObjectName(QStringLiteral("ConnectionTabBar"));
    setFixedHeight(40);
    setAcceptDrops(true);
    setAttribute(Qt::WA_StyledBackground);
    ThemeFollower::set_style_sheet(this, [] {
        return QStringLiteral("#ConnectionTabBar { background: %1; border-bottom: 1px solid %2; }")
            .arg(Colors::BG_DARKER, Colors::BORDER);
    });

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 4, 0);
    outer->setSpacing(0);

    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    // The strip is worked with the pointer; keyboard focus stays with the sessions.
    _scroll->setFocusPolicy(Qt::NoFocus);
    // The hidden bar still keeps the strip's range and value: the wheel handler and
    // ensureWidgetVisible both scroll through it.
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setFixedHeight(40);
    _scroll->setAcceptDrops(true);
    // Lets the container fill the viewport and grow past it once the tabs need more room, which is
    // what gives the scroll bar a range.
    _scroll->setWidgetResizable(true);
    _scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
    _scroll->viewport()->setAutoFillBackground(false);

    _container = new QWidget(_scroll);
    _container->setObjectName(QStringLiteral("ConnectionTabContainer"));
    _container->setAcceptDrops(true);
    _container->setStyleSheet(QStringLiteral("#ConnectionTabContainer { background: transparent; }"));
    _tabs_layout = new QHBoxLayout(_container);
    _tabs_layout->setContentsMargins(4, 0, 4, 0);
    _tabs_layout->setSpacing(1);
    _tabs_layout->setAlignment(Qt::AlignLeft);
    _scroll->setWidget(_container);
    // A tab's place is known only once the strip has laid it out and the scroll range has grown
    // to hold it; both are watched so a new tab comes into view as soon as it has a place.
    _viewport = _scroll->viewport();
    _container->installEventFilter(this);
    _viewport->installEventFilter(this);
    connect(_scroll->horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { reveal_active_tab(); });

    // A child of the container but not in its layout: it can be moved freely, scrolls with the
    // tabs and takes up no layout index.
    _drop_indicator = new QWidget(_container);
    _drop_indicator->setObjectName(QStringLiteral("tabDropIndicator"));
    _drop_indicator->setAttribute(Qt::WA_StyledBackground);
    ThemeFollower::set_style_sheet(
        _drop_indicator, [] { return QStringLiteral("#tabDropIndicator { background: %1; }").arg(Colors::ACCENT); });
    _drop_indicator->setFixedWidth(2);
    _drop_indicator->hide();

    outer->addWidget(_scroll, 1);

    _new_tab_button = new TabBarIconButton(TabBarIconButton::Kind::NewTab, this);
    _split_button = new TabBarIconButton(TabBarIconButton::Kind::Split, this);
    _broadcast_button = new TabBarIconButton(TabBarIconButton::Kind::Broadcast, this);
    _broadcast_button->hide();
    outer->addWidget(_new_tab_button);
    outer->addWidget(_split_button);
    outer->addWidget(_broadcast_button);

    connect(_new_tab_button, &QPushButton::clicked, this, &ConnectionTabBar::new_tab_requested);
    connect(_split_button, &QPushButton::clicked, this, &ConnectionTabBar::split_requested);
    connect(_broadcast_button, &QPushButton::clicked, this,
            [this](bool checked) { Q_EMIT broadcast_toggled(checked); });
}

ConnectionTabBar::~ConnectionTabBar() {
    // The strip's parts go before this object does: none of them may call back into it meanwhile.
    _container->removeEventFilter(this);
    // The child widgets are deleted in QWidget's destructor, when _tabs and _active are already
    // gone. A resize or range change at that point would run reveal_active_tab on destroyed
    // members.
    _viewport->removeEventFilter(this);
    disconnect(_scroll->horizontalScrollBar(), nullptr, this, nullptr);
}

// The id must be new to the bar, since the hash keeps one button per id. The button has to be in
// _tabs before select_tab runs, because that ignores unknown ids; tab_selected is thus emitted
// before this returns.
void ConnectionTabBar::add_tab(const QString& tab_id, const QString& label, const QString& protocol,
                               const std::optional<QString>& color, bool show_fullscreen) {
    auto* tab = new ConnectionTabButton(tab_id, label, protocol, color, show_fullscreen, _container);
    connect(tab, &ConnectionTabButton::clicked, this, &ConnectionTabBar::select_tab);
    connect(tab, &ConnectionTabButton::close_requested, this, &ConnectionTabBar::tab_close_requested);
    connect(tab, &ConnectionTabButton::fullscreen_clicked, this, &ConnectionTabBar::on_fullscreen_clicked);
    // A direct connection runs the whole drag inside the button's emit, so the button gets control
    // back only when the drag is over.
    connect(tab, &ConnectionTabButton::drag_requested, this, &ConnectionTabBar::run_tab_drag, Qt::DirectConnection);
    _tabs.insert(tab_id, tab);
    _added_order.append(tab_id);
    _tabs_layout->addWidget(tab);
    select_tab(tab_id);
}

// If the active tab goes, the earliest added of the rest takes over, wherever it now stands: with
// a, b, c added in that order and dragged to c, a, b, removing b selects a. Removing the last tab
// leaves no active tab and emits nothing.
void ConnectionTabBar::remove_tab(const QString& tab_id) {
    ConnectionTabButton* tab = _tabs.take(tab_id);
    if (!tab) return;
    _added_order.removeAll(tab_id);
    _tabs_layout->removeWidget(tab);
    tab->hide();
    // Removal can be reached from the button's own close_requested signal, so the button must
    // outlive this call; hiding it takes it off the screen at once.
    tab->deleteLater();
    if (_active == tab_id) {
        _active.reset();
        if (!_added_order.isEmpty()) select_tab(_added_order.first());
    }
}

// Selecting the tab that is already active is not a no-op: it makes the strip follow that tab
// again and emits tab_selected once more. The signal comes last, so receivers see the new state.
void ConnectionTabBar::select_tab(const QString& tab_id) {
    if (!_tabs.contains(tab_id)) return;
    _active = tab_id;
    for (auto it = _tabs.cbegin(); it != _tabs.cend(); ++it) it.value()->set_active(it.key() == tab_id);
    _follow_active = true;
    reveal_active_tab();
    Q_EMIT tab_selected(tab_id);
}

void ConnectionTabBar::reveal_active_tab() {
    if (!_follow_active || !_active) return;
    ConnectionTabButton* tab = _tabs.value(*_active);
    // A tab not shown yet has no place in the strip: the layout request that follows it comes back here.
    if (!tab || tab->isHidden()) return;
    // Zero margins scroll no farther than it takes to bring the tab's edges into view.
    _scroll->ensureWidgetVisible(tab, 0, 0);
}

void ConnectionTabBar::scroll_by_wheel(const QWheelEvent& wheel) {
    // Either wheel direction moves the strip sideways; up or left shows the tabs to the left.
    const QPoint pixels = wheel.pixelDelta();
    QScrollBar* bar = _scroll->horizontalScrollBar();
    int delta = 0;
    if (!pixels.isNull()) {
        delta = pixels.y() != 0 ? pixels.y() : pixels.x();
    } else {
        const QPoint angle = wheel.angleDelta();
        const int eighths = angle.y() != 0 ? angle.y() : angle.x();
        // A full notch is 120 units: with 3 lines and a single step of 20 it moves 120 * 3 * 20 /
        // 120 = 60 pixels. Multiplying first keeps fine steps alive: 15 units give 7 pixels, where
        // 15 / 120 would already be 0.
        delta = eighths * QApplication::wheelScrollLines() * bar->singleStep() / 120;
    }
    if (delta == 0) return;
    // Without this the next layout request or range change would pull the strip back to the active
    // tab.
    _follow_active = false;
    bar->setValue(bar->value() - delta);
}

bool ConnectionTabBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _container && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)) {
        reveal_active_tab();
    } else if (watched == _viewport && event->type() == QEvent::Wheel) {
        scroll_by_wheel(*static_cast<QWheelEvent*>(event));
        // Consumed, so the scroll area does not scroll a second time for the same event.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Looking up an unknown id in the hash yields a null pointer, which the condition turns into a
// no-op; set_tab_color and tab_info rely on the same.
void ConnectionTabBar::set_tab_label(const QString& tab_id, const QString& label) {
    if (ConnectionTabButton* tab = _tabs.value(tab_id)) tab->set_label(label);
}

void ConnectionTabBar::set_tab_color(const QString& tab_id, const std::optional<QString>& color) {
    if (ConnectionTabButton* tab = _tabs.value(tab_id)) tab->set_color(color);
}

std::optional<TabInfo> ConnectionTabBar::tab_info(const QString& tab_id) const {
    const ConnectionTabButton* tab = _tabs.value(tab_id);
    if (!tab) return std::nullopt;
    return TabInfo{tab->label_text(), tab->protocol(), tab->color()};
}

// Read from the layout, not from _added_order, because a drop moves a tab in the layout only.
QStringList ConnectionTabBar::ordered_tab_ids() const {
    QStringList ids;
    for (int i = 0; i < _tabs_layout->count(); ++i) {
        if (auto* tab = qobject_cast<ConnectionTabButton*>(_tabs_layout->itemAt(i)->widget()))
            ids.append(tab->tab_id());
    }
    return ids;
}

void ConnectionTabBar::set_broadcast_button_visible(bool visible) {
    _broadcast_button->setVisible(visible);
}

void ConnectionTabBar::set_broadcast_button_checked(bool checked) {
    // Keeps the button's toggled signal quiet while code, not the user, sets the state. The
    // painted look is a separate flag, so it is set along with the checked state.
    const QSignalBlocker quiet(_broadcast_button);
    _broadcast_button->setChecked(checked);
    _broadcast_button->set_active_look(checked);
}

void ConnectionTabBar::set_broadcast_button_active(bool active) {
    _broadcast_button->set_active_look(active);
}

void ConnectionTabBar::on_fullscreen_clicked(const QString& tab_id) {
    // fullscreen_requested carries no id, so the tab must be the active one before it is emitted.
    select_tab(tab_id);
    Q_EMIT fullscreen_requested();
}

// Only the vertical distance counts towards detaching: for a bar 40 high and a distance of 50, the
// drag must end above y = -50 or below y = 90 in bar coordinates. Ending it far to the left or
// right at bar height does nothing.
void ConnectionTabBar::run_tab_drag(const QString& tab_id, const QPoint& hot_spot) {
    ConnectionTabButton* tab = _tabs.value(tab_id);
    if (!tab) return;
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(TAB_MIME_TYPE), tab_id.toUtf8());
    QDrag drag(tab);
    drag.setMimeData(mime);
    drag.setPixmap(tab->grab());
    drag.setHotSpot(hot_spot);
    // Events are still handled while the drag runs, so the bar may be deleted meanwhile; no member
    // may be touched before this pointer is checked.
    QPointer<ConnectionTabBar> alive(this);
    const DragOutcome outcome = _drag_runner(drag);
    if (!alive || outcome.action != Qt::IgnoreAction) return;
    const QPoint local = mapFromGlobal(outcome.global_pos);
    if (local.y() < -DETACH_DISTANCE || local.y() > height() + DETACH_DISTANCE) Q_EMIT tab_detach_requested(tab_id);
}

void ConnectionTabBar::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasFormat(QString::fromLatin1(TAB_MIME_TYPE))) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void ConnectionTabBar::dragMoveEvent(QDragMoveEvent* event) {
    if (!event->mimeData()->hasFormat(QString::fromLatin1(TAB_MIME_TYPE))) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    update_drop_position(event->position().toPoint());
}

// The drop index is that of the first tab whose middle lies right of the cursor, or the layout's
// count when there is none. With 100-wide tabs at x = 4 and 105 the middles are 54 and 155: a
// cursor at 120 gives index 1 and the line at 105, one at 200 gives index 2 and the line at 205.
// The dragged tab is counted too; dropEvent corrects for that.
void ConnectionTabBar::update_drop_position(const QPoint& bar_pos) {
    // Tab positions are relative to the container, which slides under the bar as the strip
    // scrolls.
    const QPoint pos = _container->mapFrom(this, bar_pos);
    const int count = _tabs_layout->count();
    int index = count;
    int indicator_x = 0;
    QWidget* last = nullptr;
    for (int i = 0; i < count; ++i) {
        QWidget* tab = _tabs_layout->itemAt(i)->widget();
        if (!tab) continue;
        last = tab;
        const int middle = tab->x() + tab->width() / 2;
        if (middle > pos.x()) {
            index = i;
            indicator_x = tab->x();
            last = nullptr;
            break;
        }
    }
    // Set only when the loop found no tab to insert before; in an empty strip the line stays at 0.
    if (last) indicator_x = last->geometry().right() + 1;
    _drop_index = index;
    _drop_indicator->setFixedHeight(_container->height());
    _drop_indicator->move(indicator_x, 0);
    _drop_indicator->show();
    _drop_indicator->raise();
}

void ConnectionTabBar::hide_drop_indicator() {
    _drop_indicator->hide();
}

void ConnectionTabBar::dragLeaveEvent(QDragLeaveEvent*) {
    hide_drop_indicator();
    // A later drop must not reuse the place of a drag that has left; -1 makes dropEvent work it
    // out anew.
    _drop_index = -1;
}

void ConnectionTabBar::dropEvent(QDropEvent* event) {
    hide_drop_indicator();
    const QString mime_type = QString::fromLatin1(TAB_MIME_TYPE);
    if (!event->mimeData()->hasFormat(mime_type)) {
        event->ignore();
        return;
    }
    const std::optional<QString> tab_id = decode_tab_id(event->mimeData()->data(mime_type));
    // An id this bar does not hold is refused, even if the payload has the right format.
    ConnectionTabButton* tab = tab_id ? _tabs.value(*tab_id) : nullptr;
    if (!tab) {
        event->ignore();
        _drop_index = -1;
        return;
    }
    // Accepting makes the drag end with an action other than IgnoreAction, which keeps
    // run_tab_drag from asking to detach the tab.
    event->acceptProposedAction();
    // A drop that came without a move over the bar still lands under the cursor.
    if (_drop_index < 0) update_drop_position(event->position().toPoint());
    // Needed a second time, as update_drop_position shows the line again.
    hide_drop_indicator();
    const int former = _tabs_layout->indexOf(tab);
    // Taking the tab out shifts those after it one place left. In A B C, dropping A before C gives
    // _drop_index 2 and former 0, so the target is 1 and the result B A C; dropping C at the front
    // needs no shift. Dropping B on either side of itself, index 1 or 2, leaves it at 1.
    const int target = _drop_index > former ? _drop_index - 1 : _drop_index;
    _tabs_layout->removeWidget(tab);
    _tabs_layout->insertWidget(target, tab);
    _drop_index = -1;
    select_tab(*tab_id);
}

}  // namespace marivelt
