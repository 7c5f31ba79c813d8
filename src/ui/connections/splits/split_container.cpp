/*
 * Keeps a tab's panels both in a tree of splitters, which decides the layout, and in a flat list
 * in creation order, which serves lookups, broadcasts and the choice of the first panel. Splitting
 * grows the tree around the focused panel, and removing a panel collapses a splitter left with one
 * child. Panels report closing, focus and swaps by id through signals, and the container passes on
 * what its owner must know in signals of its own. Broadcast adds a link from each terminal's input
 * to the other panels' connections, and these links are recorded so they can be cut before a panel
 * goes.
 */
#include "ui/connections/splits/split_container.h"

#include "base/constants.h"
#include "protocols/base.h"
#include "ui/connections/splits/broadcast_bar.h"
#include "ui/connections/splits/split_panel.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "ui/themes/theme_follower.h"
#include "utils/logger.h"

#include <QSplitter>
#include <QUuid>
#include <QVBoxLayout>

namespace marivelt {

namespace {

const Logger split_container_log("marivelt.ui.connections.split_container");

constexpr int HANDLE_WIDTH = 2;

}  // namespace

SplitContainer::SplitContainer(TerminalWidget* terminal, AbstractConnection* connection,
                               std::optional<std::int64_t> host_id, const QString& host_label, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _bar = new BroadcastBar(this);
    layout->addWidget(_bar);
    // The root stays the same object for the container's whole life: simplify_splitter changes its
    // orientation and takes over a child's widgets instead of replacing it.
    _root = make_splitter(Qt::Horizontal);
    layout->addWidget(_root, 1);

    SplitPanel* first = create_panel(terminal, connection, host_id, host_label);
    _root->addWidget(first);
    first->show();
    _focused = first;
    first->set_focused(true);
    update_focus_proxy();
}

// The child panels are deleted in the QWidget destructor, when this class's members are already
// gone, while Qt drops the links to this object later still. Input arriving in between would run
// relay on a destroyed list.
SplitContainer::~SplitContainer() {
    // Relays must not run while the panels go.
    for (const Relay& relay : std::as_const(_relays)) QObject::disconnect(relay.link);
    _relays.clear();
}

QString SplitContainer::new_panel_id() {
    // The first eight characters of a UUID are its first group, so the id is plain hex digits
    // without a hyphen.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
}

// The splitter is made without a parent: the layout or the splitter it is added to becomes its
// owner. The style is given as a function, so the border colour is read each time that function
// runs.
QSplitter* SplitContainer::make_splitter(Qt::Orientation orientation) {
    auto* splitter = new QSplitter(orientation);
    splitter->setHandleWidth(HANDLE_WIDTH);
    splitter->setChildrenCollapsible(false);
    ThemeFollower::set_style_sheet(
        splitter, [] { return QStringLiteral("QSplitter::handle { background: %1; }").arg(Colors::BORDER); });
    return splitter;
}

void SplitContainer::equalise(QSplitter* splitter) {
    if (!splitter || splitter->count() == 0) return;
    // Qt shares out the real space in proportion to these numbers, so equal values give equal
    // parts whatever the width: three children get a third each, handles aside.
    splitter->setSizes(QList<int>(splitter->count(), 1000));
}

SplitPanel* SplitContainer::panel(const QString& panel_id) const {
    for (SplitPanel* candidate : _panels) {
        if (candidate->panel_id() == panel_id) return candidate;
    }
    return nullptr;
}

// The new panel has no parent yet and sits in the list before it is in the tree, so a caller must
// insert it into a splitter right away.
SplitPanel* SplitContainer::create_panel(TerminalWidget* terminal, AbstractConnection* connection,
                                         std::optional<std::int64_t> host_id, const QString& host_label) {
    auto* created = new SplitPanel(new_panel_id(), terminal, connection, host_id, host_label);
    connect(created, &SplitPanel::close_requested, this, &SplitContainer::remove_panel);
    connect(created, &SplitPanel::focus_gained, this, &SplitContainer::on_panel_focus);
    connect(created, &SplitPanel::swap_requested, this, &SplitContainer::swap_panels);
    _panels.append(created);
    return created;
}

SplitPanel* SplitContainer::split(Qt::Orientation orientation, TerminalWidget* terminal, AbstractConnection* connection,
                                  std::optional<std::int64_t> host_id, const QString& host_label, bool insert_before) {
    // Both refusals come before create_panel, so on null the terminal has not been handed to any
    // panel.
    if (_panels.size() >= MAX_PANELS) {
        split_container_log.warning("Split limit reached (%d panels)", MAX_PANELS);
        return nullptr;
    }
    if (!_focused) return nullptr;
    auto* parent_splitter = qobject_cast<QSplitter*>(_focused->parentWidget());
    if (!parent_splitter) return nullptr;

    SplitPanel* created = create_panel(terminal, connection, host_id, host_label);
    SplitPanel* anchor = _focused;
    const int index = parent_splitter->indexOf(anchor);
    // With the same orientation the panel simply joins the row: in [A, B] with A focused, index 0
    // gives [A, new, B], or [new, A, B] with insert_before.
    if (parent_splitter->orientation() == orientation) {
        parent_splitter->insertWidget(insert_before ? index : index + 1, created);
        equalise(parent_splitter);
    } else {
        QSplitter* nested = make_splitter(orientation);
        // The nested splitter goes in at the anchor's index, and moving the anchor into it then
        // closes the gap. For [A, B] with B focused the parent passes through [A, nested, B] to
        // [A, nested], with B and the new panel inside nested.
        parent_splitter->insertWidget(index, nested);
        if (insert_before) {
            nested->addWidget(created);
            nested->addWidget(anchor);
        } else {
            nested->addWidget(anchor);
            nested->addWidget(created);
        }
        nested->show();
        anchor->show();
        equalise(nested);
        equalise(parent_splitter);
    }
    created->show();
    // A panel added during a broadcast joins it at once, as set_broadcast links just the panels
    // that exist when it is called.
    if (_broadcast) {
        connect_relay(created);
        created->set_broadcast_indicator(true);
    }
    return created;
}

// The order matters here. The panel leaves the list before panel_removed, so a listener that asks
// for panels() sees the survivors, and _focused is cleared so focus_panel does not touch the
// removed one. The signals about what is left come last, because a listener may dismantle the
// container in reply.
void SplitContainer::remove_panel(const QString& panel_id) {
    SplitPanel* removed = panel(panel_id);
    if (!removed) return;
    if (_broadcast) disconnect_relay(removed);
    if (AbstractConnection* connection = removed->connection()) connection->close();
    _panels.removeAll(removed);
    const bool was_focused = removed == _focused || !_focused;
    if (removed == _focused) _focused = nullptr;
    Q_EMIT panel_removed(panel_id);

    auto* splitter = qobject_cast<QSplitter*>(removed->parentWidget());
    removed->hide();
    removed->setParent(nullptr);
    // The request can come from the panel's own close signal, so deletion waits until that call
    // has returned.
    removed->deleteLater();
    if (splitter) simplify_splitter(splitter);

    if (was_focused) {
        if (!_panels.isEmpty()) {
            SplitPanel* first = _panels.first();
            focus_panel(first);
            if (TerminalWidget* terminal = first->terminal()) terminal->setFocus();
        } else {
            _focused = nullptr;
        }
    }
    update_focus_proxy();

    if (_panels.isEmpty()) {
        Q_EMIT all_panels_closed();
    } else if (_panels.size() == 1) {
        if (_broadcast) set_broadcast(false);
        Q_EMIT single_panel_remaining(_panels.first());
    }
}

// Removes levels that no longer divide anything. A root holding just a nested splitter takes over
// its orientation and children: [V[B, C]] becomes a vertical [B, C]. Elsewhere a lone child moves
// up into its splitter's place: when C closes in [A, V[B, C]], B goes in at index 1 and V is
// dropped, leaving [A, B].
void SplitContainer::simplify_splitter(QSplitter* splitter) {
    if (splitter == _root) {
        if (_root->count() != 1) return;
        auto* child = qobject_cast<QSplitter*>(_root->widget(0));
        if (!child) return;
        _root->setOrientation(child->orientation());
        // Adding a widget to the root takes it out of the child, so index 0 is the next one each
        // time and the order is kept.
        while (child->count() > 0) {
            QWidget* moved = child->widget(0);
            _root->addWidget(moved);
            moved->show();
        }
        child->hide();
        child->setParent(nullptr);
        child->deleteLater();
        equalise(_root);
        return;
    }
    auto* parent_splitter = qobject_cast<QSplitter*>(splitter->parentWidget());
    if (splitter->count() == 0) {
        splitter->hide();
        splitter->setParent(nullptr);
        splitter->deleteLater();
        return;
    }
    if (splitter->count() != 1 || !parent_splitter) return;
    const int index = parent_splitter->indexOf(splitter);
    QWidget* only = splitter->widget(0);
    parent_splitter->insertWidget(index, only);
    only->show();
    splitter->hide();
    splitter->setParent(nullptr);
    splitter->deleteLater();
    equalise(parent_splitter);
}

void SplitContainer::swap_panels(const QString& source_id, const QString& target_id) {
    if (source_id == target_id) return;
    SplitPanel* source = panel(source_id);
    SplitPanel* target = panel(target_id);
    if (!source || !target) return;
    auto* source_splitter = qobject_cast<QSplitter*>(source->parentWidget());
    auto* target_splitter = qobject_cast<QSplitter*>(target->parentWidget());
    if (!source_splitter || !target_splitter) return;
    const int source_index = source_splitter->indexOf(source);
    const int target_index = target_splitter->indexOf(target);
    // Indexes and sizes are read before anything moves, since each insertion shifts them. The
    // sizes stay with the places, so a panel takes on the size of the spot it lands in.
    const QList<int> source_sizes = source_splitter->sizes();
    const QList<int> target_sizes = target_splitter->sizes();

    if (source_splitter == target_splitter) {
        const int low = std::min(source_index, target_index);
        const int high = std::max(source_index, target_index);
        QWidget* at_low = source_splitter->widget(low);
        QWidget* at_high = source_splitter->widget(high);
        // Inserting a widget the splitter already holds moves it. Swapping 0 and 2 in [A, B, C]
        // gives [C, A, B] and then [C, B, A]; going from low to high keeps the second index right.
        source_splitter->insertWidget(low, at_high);
        source_splitter->insertWidget(high, at_low);
        source_splitter->setSizes(source_sizes);
    } else {
        target_splitter->insertWidget(target_index, source);
        source_splitter->insertWidget(source_index, target);
        source_splitter->setSizes(source_sizes);
        target_splitter->setSizes(target_sizes);
    }
    source->show();
    target->show();
}

void SplitContainer::on_panel_focus(const QString& panel_id) {
    if (SplitPanel* gained = panel(panel_id)) focus_panel(gained);
}

void SplitContainer::set_active_panel(const QString& panel_id) {
    on_panel_focus(panel_id);
}

// Moves the focus mark and the proxy but does not take keyboard focus; callers that want that call
// setFocus on the terminal themselves.
void SplitContainer::focus_panel(SplitPanel* gained) {
    if (gained == _focused) return;
    if (_focused) _focused->set_focused(false);
    _focused = gained;
    gained->set_focused(true);
    update_focus_proxy();
}

void SplitContainer::update_focus_proxy() {
    SplitPanel* target = _focused ? _focused : (_panels.isEmpty() ? nullptr : _panels.first());
    setFocusProxy(target ? target->terminal() : nullptr);
}

// Hides QWidget's non-virtual setFocus. A call through a QWidget pointer reaches Qt's version
// instead, and the proxy set in update_focus_proxy leads that one to the same terminal.
void SplitContainer::setFocus() {
    SplitPanel* target = _focused ? _focused : (_panels.isEmpty() ? nullptr : _panels.first());
    if (target && target->terminal()) target->terminal()->setFocus();
}

SplitPanel* SplitContainer::panel_at_global_pos(const QPoint& global_pos) const {
    for (SplitPanel* candidate : _panels) {
        if (!candidate->isVisible()) continue;
        const QRect area(candidate->mapToGlobal(QPoint(0, 0)), candidate->size());
        if (area.contains(global_pos)) return candidate;
    }
    return nullptr;
}

void SplitContainer::show_overlay(const QString& text, const QString& color, bool show_reconnect) {
    for (SplitPanel* each : std::as_const(_panels)) {
        if (TerminalWidget* terminal = each->terminal()) terminal->show_overlay(text, color, show_reconnect);
    }
}

void SplitContainer::clear_overlay() {
    for (SplitPanel* each : std::as_const(_panels)) {
        if (TerminalWidget* terminal = each->terminal()) terminal->clear_overlay();
    }
}

// ---- broadcast

void SplitContainer::set_broadcast(bool enabled) {
    // A listener that answers broadcast_toggled by setting the same state again stops here, so the
    // two cannot call each other forever.
    if (enabled == _broadcast) return;
    _broadcast = enabled;
    if (enabled) {
        for (SplitPanel* each : std::as_const(_panels)) {
            connect_relay(each);
            each->set_broadcast_indicator(true);
        }
    } else {
        for (const Relay& relay : std::as_const(_relays)) QObject::disconnect(relay.link);
        _relays.clear();
        for (SplitPanel* each : std::as_const(_panels)) each->set_broadcast_indicator(false);
    }
    _bar->setVisible(enabled);
    Q_EMIT broadcast_toggled(enabled);
}

void SplitContainer::connect_relay(SplitPanel* source) {
    TerminalWidget* terminal = source->terminal();
    if (!terminal) return;
    QPointer<SplitPanel> guard(source);
    // Connected after the page's own terminal-to-connection link, so the source's own
    // connection is served first and never through here.
    const QMetaObject::Connection link =
        connect(terminal, &TerminalWidget::input_ready, this, [this, guard](const QByteArray& data) {
            if (guard) relay(guard, data);
        });
    _relays.append(Relay{terminal, link});
}

void SplitContainer::disconnect_relay(SplitPanel* source) {
    TerminalWidget* terminal = source->terminal();
    // Runs backwards so that removing an entry does not shift those still to be checked.
    for (qsizetype i = _relays.size() - 1; i >= 0; --i) {
        if (_relays.at(i).terminal == terminal) {
            QObject::disconnect(_relays.at(i).link);
            _relays.removeAt(i);
        }
    }
}

void SplitContainer::relay(const SplitPanel* source, const QByteArray& data) {
    // A copy: a send may close a connection whose panel then leaves the list.
    const QList<SplitPanel*> targets = _panels;
    // remove_panel defers deletion, so the pointers in the copy stay valid if a panel is removed
    // during the loop. Each send has its own try, so one failing connection does not keep the
    // input from the rest.
    for (SplitPanel* target : targets) {
        if (target == source) continue;
        AbstractConnection* connection = target->connection();
        if (!connection) continue;
        try {
            // Connections queue what they are sent; a slow link never holds the GUI thread here.
            connection->send(data);
        } catch (const std::exception&) {
            split_container_log.debug("Broadcast send failed for panel %s", target->panel_id());
        }
    }
}

}  // namespace marivelt
