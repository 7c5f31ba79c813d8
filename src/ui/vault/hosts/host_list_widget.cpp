/*
 * Shows the vault's hosts and turns clicks, menus, drops and search keys into vault writes or
 * signals. Edits run inside a guarded call against the host manager and then ask for a refresh,
 * which starts a zero-delay timer. When it fires, the hosts, tags, groups and connections are read
 * again and the model gets one complete new build, so no edit patches rows in place. The search
 * field has its own, longer timer in front of that path; Return and Down skip both. A drag holds
 * rebuilds back until it ends.
 */
#include "ui/vault/hosts/host_list_widget.h"

#include "base/constants.h"
#include "core/connections/connection_pool.h"
#include "core/records/host_manager.h"
#include "core/tunnels/host_tunnels.h"
#include "ui/themes/theme_follower.h"
#include "ui/themes/themed_icon.h"
#include "ui/vault/hosts/filter_bar.h"
#include "ui/vault/hosts/host_list_model.h"
#include "ui/vault/hosts/host_list_view.h"
#include "ui/vault/hosts/host_selection.h"
#include "ui/vault/vault_slot_guard.h"
#include "ui/widgets/empty_state.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <unordered_map>

namespace marivelt {

namespace {

// Reads the Colors values on each call, so it is handed to ThemeFollower as a function and not as
// a finished string.
QString filter_toggle_style() {
    return QStringLiteral(
               "QPushButton { background: transparent; border: 1px solid %1; border-radius: 4px; padding: 4px 12px; "
               "color: %2; font-size: 12px; }"
               "QPushButton:checked { background: %3; border-color: %3; color: #ffffff; }"
               "QPushButton:hover { border-color: %3; }")
        .arg(Colors::BORDER, Colors::TEXT_SECONDARY, Colors::ACCENT);
}

}  // namespace

// The order matters: the timers exist before the toolbar connects to them, and the rebuild comes
// last because it reads the search field, the filter bar, the strip, both empty states, the model
// and the view.
HostListWidget::HostListWidget(HostManager& host_manager, ConnectionPool* connection_pool, VaultLockState lock,
                               QWidget* parent)
    : QWidget(parent), _host_manager(host_manager), _connection_pool(connection_pool), _lock(lock) {
    _rebuild_timer = new QTimer(this);
    _rebuild_timer->setSingleShot(true);
    // Zero delay on a single-shot timer merges requests: five refresh() calls from one handler
    // leave one running timer and so give one rebuild.
    _rebuild_timer->setInterval(0);
    connect(_rebuild_timer, &QTimer::timeout, this, &HostListWidget::rebuild);
    _search_timer = new QTimer(this);
    _search_timer->setSingleShot(true);
    _search_timer->setInterval(SEARCH_DELAY_MS);
    connect(_search_timer, &QTimer::timeout, this, &HostListWidget::refresh);

    // The pool may be null; then no status change asks for a refresh, and rebuild() marks no host
    // as connected.
    if (_connection_pool) {
        connect(_connection_pool, &ConnectionPool::host_status_changed, this, &HostListWidget::refresh);
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(build_toolbar());
    _filter_bar = new FilterBar(_host_manager, this);
    _filter_bar->hide();
    connect(_filter_bar, &FilterBar::filters_changed, this, &HostListWidget::refresh);
    column->addWidget(_filter_bar);
    column->addWidget(build_strip());

    _no_hosts = new EmptyState(QStringLiteral("No hosts yet"), QStringLiteral("Create your first host to get started."),
                               std::nullopt, QStringLiteral("hosts.svg"), this);
    _no_hosts->hide();
    connect(_no_hosts, &EmptyState::action_clicked, this, &HostListWidget::new_host);
    _no_matches =
        new EmptyState(QStringLiteral("No matching hosts"), QStringLiteral("Try adjusting your search or filters."),
                       std::nullopt, QString(), this);
    _no_matches->hide();
    // Both empty states and the view take stretch 1. A rebuild that runs to its end leaves just
    // one of the three shown, so that one fills the rest of the column.
    column->addWidget(_no_hosts, 1);
    column->addWidget(_no_matches, 1);

    _model = new HostListModel(this);
    _view = new HostListView(*_model, this);
    column->addWidget(_view, 1);
    connect(_view, &HostListView::host_clicked, this, &HostListWidget::host_selected);
    connect(_view, &HostListView::host_double_clicked, this, &HostListWidget::host_connect_requested);
    connect(_view, &HostListView::host_context_menu, this, &HostListWidget::show_host_menu);
    connect(_view, &HostListView::host_delete_requested, this, &HostListWidget::ask_and_delete_host);
    // Folding a group goes straight from the view to the model; unlike the other requests it
    // passes no lock check and no vault write here.
    connect(_view, &HostListView::group_toggle_requested, _model, &HostListModel::toggle_collapsed);
    connect(_view, &HostListView::group_menu_requested, this, &HostListWidget::show_group_menu);
    connect(_view, &HostListView::host_dropped, this, &HostListWidget::on_host_dropped);
    connect(_view, &HostListView::drag_running_changed, this, &HostListWidget::on_drag_running_changed);

    // Called directly, not through refresh(), so the rows are there when the constructor returns.
    // No reloading signal is lost, as nobody can have connected to it yet.
    rebuild();
}

HostListWidget::~HostListWidget() = default;

QWidget* HostListWidget::build_toolbar() {
    auto* toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("HostListToolbar"));
    toolbar->setAttribute(Qt::WA_StyledBackground, true);
    // 52 px at the usual font; a larger font makes the row taller rather than cut its controls.
    toolbar->setMinimumHeight(52);
    toolbar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The id selector keeps the background on the toolbar itself; a rule without a selector would
    // also reach the field and buttons inside it.
    ThemeFollower::set_style_sheet(
        toolbar, [] { return QStringLiteral("#HostListToolbar { background: %1; }").arg(Colors::BG_PRIMARY); });
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);

    _search = new QLineEdit(toolbar);
    _search->setPlaceholderText(QStringLiteral("Search servers…"));
    _search->setProperty("cssClass", QStringLiteral("search"));
    _search->setClearButtonEnabled(true);
    // Every edit restarts the delay: with keys at 0, 100 and 200 ms the search runs once, at 500
    // ms. The overload is picked by hand because QTimer::start also exists with an interval.
    connect(_search, &QLineEdit::textChanged, _search_timer, qOverload<>(&QTimer::start));
    // Return searches at once and connects the current match (the first one unless the list's current
    // row is still shown); Down takes the keyboard into the list to choose another.
    connect(_search, &QLineEdit::returnPressed, this, &HostListWidget::connect_from_search);
    // Lets eventFilter() see the Down key before the line edit handles it.
    _search->installEventFilter(this);
    row->addWidget(_search, 1);

    _filter_toggle = new QPushButton(QStringLiteral("Filter"), toolbar);
    _filter_toggle->setCheckable(true);
    // The mark is a picture: no installed font draws the funnel sign.
    const auto tint_funnel = [toggle = _filter_toggle] {
        QIcon funnel = themed_icon(QStringLiteral("filter.svg"), Colors::TEXT_SECONDARY, 14);
        // The On state is the checked button, whose fill turns to the accent colour and its text
        // to white, so the funnel needs a white version there.
        funnel.addPixmap(themed_pixmap(QStringLiteral("filter.svg"), QStringLiteral("#ffffff"), 14), QIcon::Normal,
                         QIcon::On);
        toggle->setIcon(funnel);
    };
    tint_funnel();
    ThemeFollower::on_change(_filter_toggle, tint_funnel);
    _filter_toggle->setIconSize(QSize(14, 14));
    _filter_toggle->setCursor(Qt::PointingHandCursor);
    ThemeFollower::set_style_sheet(_filter_toggle, filter_toggle_style);
    connect(_filter_toggle, &QPushButton::toggled, this, &HostListWidget::on_filter_toggled);
    row->addWidget(_filter_toggle);

    _new_button = new QPushButton(QStringLiteral("+ New"), toolbar);
    _new_button->setProperty("cssClass", QStringLiteral("primary"));
    _new_button->setCursor(Qt::PointingHandCursor);
    connect(_new_button, &QPushButton::clicked, this, &HostListWidget::show_new_menu);
    row->addWidget(_new_button);
    return toolbar;
}

// The strip starts hidden; update_strip() shows it once a protocol or tag filter is active.
QWidget* HostListWidget::build_strip() {
    _strip = new QWidget(this);
    _strip->setObjectName(QStringLiteral("ActiveFilters"));
    _strip->setAttribute(Qt::WA_StyledBackground, true);
    ThemeFollower::set_style_sheet(
        _strip, [] { return QStringLiteral("#ActiveFilters { background: %1; }").arg(Colors::BG_PRIMARY); });
    auto* row = new QHBoxLayout(_strip);
    row->setContentsMargins(16, 0, 16, 6);
    row->setSpacing(8);
    _strip_label = new QLabel(_strip);
    // Tag names are typed by the user; as plain text a name such as "<b>" is shown as written and
    // not read as markup.
    _strip_label->setTextFormat(Qt::PlainText);
    ThemeFollower::set_style_sheet(
        _strip_label, [] { return QStringLiteral("color: %1; font-size: 11px;").arg(Colors::ACCENT_LIGHT); });
    row->addWidget(_strip_label, 1);
    _clear_button = new QPushButton(QStringLiteral("Clear"), _strip);
    _clear_button->setCursor(Qt::PointingHandCursor);
    ThemeFollower::set_style_sheet(_clear_button, [] {
        return QStringLiteral(
                   "QPushButton { background: transparent; border: none; color: %1; "
                   "font-size: 11px; text-decoration: underline; }"
                   "QPushButton:hover { color: %2; }")
            .arg(Colors::TEXT_MUTED, Colors::TEXT_PRIMARY);
    });
    // Clears the chips but not the search text. Should clearing also report changed filters, that
    // refresh and this one end in the same timer run.
    connect(_clear_button, &QPushButton::clicked, this, [this] {
        _filter_bar->clear_filters();
        refresh();
    });
    row->addWidget(_clear_button);
    _strip->hide();
    return _strip;
}

// Only queues the work: reloading goes out at once, on each request, while the model still holds
// the old rows. Code that needs the new rows before it goes on has to call rebuild() itself, as
// connect_from_search() does.
void HostListWidget::refresh() {
    _rebuild_timer->start();
    emit reloading();
}

// Updates the controls and answers in one step. Actions that change the vault call it first, so a
// lock that came after the last rebuild both stops the action and becomes visible.
bool HostListWidget::show_lock_state() {
    const bool locked = _lock.locked();
    _new_button->setEnabled(!locked);
    _new_button->setToolTip(locked ? QString::fromUtf8(VAULT_LOCKED_TOOLTIP) : QString());
    _no_hosts->set_action(locked ? std::nullopt : std::optional<QString>(QStringLiteral("+ New Host")));
    _view->set_drops_enabled(!locked);
    return locked;
}

// True for a queued rebuild and for one held by a drag. A search still waiting for its typing
// delay does not count.
bool HostListWidget::rebuild_pending() const {
    return _rebuild_timer->isActive() || _rebuild_held;
}

// Only the end of a drag matters. The held rebuild goes through the timer again, so the rows are
// replaced after this signal has returned and not in the middle of the view's own drag handling.
void HostListWidget::on_drag_running_changed(bool running) {
    if (running) return;
    if (_rebuild_held) {
        _rebuild_held = false;
        refresh();
    }
}

// Closing the bar also drops its filters, so that rows are not narrowed by chips the user can no
// longer see. With no filter active there is nothing to read again, and the refresh is saved.
void HostListWidget::on_filter_toggled(bool checked) {
    _filter_bar->setVisible(checked);
    if (!checked && _filter_bar->has_active_filters()) {
        _filter_bar->clear_filters();
        refresh();
    }
}

// Covers protocols and tags only, not the search text. With ssh and rdp chosen and a tag named
// prod, the label reads "Active filters: Protocol: SSH, RDP | Tags: prod".
void HostListWidget::update_strip(const std::vector<Tag>& tags) {
    const QStringList protocols = _filter_bar->active_protocols();
    const std::vector<std::int64_t> tag_ids = _filter_bar->active_tag_ids();
    if (protocols.isEmpty() && tag_ids.empty()) {
        _strip->hide();
        return;
    }
    QStringList parts;
    if (!protocols.isEmpty()) parts << QStringLiteral("Protocol: ") + protocols.join(QStringLiteral(", ")).toUpper();
    if (!tag_ids.empty()) {
        QStringList names;
        for (const std::int64_t id : tag_ids) {
            const auto found = std::find_if(tags.begin(), tags.end(), [id](const Tag& tag) { return tag.id == id; });
            // A chosen tag can be gone from the vault by now, as the filter bar gets the new tags
            // only at the end of a rebuild; its name is then shown as a question mark.
            names << (found == tags.end() ? QStringLiteral("?") : found->name);
        }
        parts << QStringLiteral("Tags: ") + names.join(QStringLiteral(", "));
    }
    _strip_label->setText(QStringLiteral("Active filters: ") + parts.join(QStringLiteral(" | ")));
    _strip->show();
}

void HostListWidget::rebuild() {
    if (_view->drag_running()) {
        // Rows a running drag started from stay as they are until it ends.
        _rebuild_held = true;
        return;
    }
    ++_rebuild_count;
    // Comes before the reads, so the buttons and drops match the lock even when reading the vault
    // fails.
    show_lock_state();
    run_vault_guarded("rebuild the host list", [this] {
        const QString search = _search->text().trimmed();
        const QStringList protocols = _filter_bar->active_protocols();
        const std::vector<std::int64_t> tag_ids = _filter_bar->active_tag_ids();
        const std::vector<Tag> tags = _host_manager.list_tags();
        update_strip(tags);
        std::vector<HostRow> rows = select_host_rows(_host_manager, search, protocols, tag_ids);
        // Decides two things below: which empty state is shown, and whether groups without hosts
        // keep their header.
        const bool filtering = !search.isEmpty() || !protocols.isEmpty() || !tag_ids.empty();
        // Groups are not read on this path: a vault with groups but no hosts shows the empty
        // state, not a list of bare headers.
        if (rows.empty()) {
            _model->clear();
            _view->hide();
            _no_hosts->setVisible(!filtering);
            _no_matches->setVisible(filtering);
            return;
        }
        const std::vector<Group> groups = _host_manager.list_groups();

        // The build is put together aside and handed over whole. If a read throws before
        // set_build(), the model still has its previous rows.
        HostListBuild build;
        for (const Tag& tag : tags) build.tags.emplace(tag.id.value_or(0), TagLook{tag.name, QColor(tag.color)});
        // Sorts the rows into groups by moving them, so rows must not be read after this loop.
        // Hosts of one group keep the order in which select_host_rows() gave them.
        std::unordered_map<std::int64_t, std::vector<HostRow>> by_group;
        for (HostRow& row : rows) {
            if (row.group_id) {
                by_group[*row.group_id].push_back(std::move(row));
            } else {
                build.ungrouped.push_back(std::move(row));
            }
        }
        build.groups.reserve(groups.size());
        for (const Group& group : groups) {
            const std::int64_t id = group.id.value_or(0);
            auto members = by_group.find(id);
            // Without a filter an empty group stays, which leaves its header as a place to drop
            // hosts on. With groups A (two hosts) and B (none), both show; a search that matches
            // one host of A leaves only A.
            if (members == by_group.end() && filtering) continue;
            HostListGroup entry{id, group.name, group.color ? QColor(*group.color) : QColor(), {}};
            if (members != by_group.end()) entry.hosts = std::move(members->second);
            build.groups.push_back(std::move(entry));
        }
        if (_connection_pool) build.connected = _connection_pool->connected_host_ids();

        // Taken before the model changes, since new rows can reset the scroll position.
        const int scroll = _view->verticalScrollBar()->value();
        _model->set_build(std::move(build));
        _no_hosts->hide();
        _no_matches->hide();
        _view->show();
        // The scroll bar cuts a value to its current range. Laying out now gives it the range of
        // the new rows; without this the saved position could be cut to an outdated one.
        _view->doItemsLayout();
        _view->verticalScrollBar()->setValue(scroll);
        _filter_bar->set_tags(tags);
    });
}

// Writes an empty host first and then has it selected by its new id, so there is a record to edit
// from the start. If the write fails, no signal goes out. The refresh is only queued, so listeners
// of both signals run before the model has the new row.
void HostListWidget::new_host() {
    if (show_lock_state()) return;
    std::int64_t id = 0;
    if (!run_vault_guarded("create a host", [&] {
            Host host;
            host.label = QString();
            host.address = QString();
            id = _host_manager.create_host(host);
        })) {
        return;
    }
    refresh();
    emit host_selected(static_cast<int>(id));
    emit host_created(static_cast<int>(id));
}

void HostListWidget::show_new_menu() {
    if (show_lock_state()) return;
    QMenu menu(this);
    menu.addAction(QStringLiteral("New Host"), this, &HostListWidget::new_host);
    menu.addAction(QStringLiteral("New Group"), this, &HostListWidget::new_group_requested);
    // At the pointer; under the button when the button was pressed from the keyboard.
    const QPoint pointer = QCursor::pos();
    // The pointer is compared in the button's own coordinates, because QCursor::pos() is a screen
    // position.
    const bool pointed = _new_button->rect().contains(_new_button->mapFromGlobal(pointer));
    if (!pointed) {
        // From the keyboard the first entry is current, so Enter and the arrows act at once. Set once the
        // menu shows: showing it picks the entry under the pointer, which is none.
        QAction* first = menu.actions().constFirst();
        // Queued, so it runs inside the event loop of exec() below, once the menu is up. The menu
        // is also the context object, so the call is dropped if the menu goes first and never
        // touches a dead one.
        QMetaObject::invokeMethod(
            &menu, [&menu, first] { menu.setActiveAction(first); }, Qt::QueuedConnection);
    }
    menu.exec(pointed ? pointer : _new_button->mapToGlobal(QPoint(0, _new_button->height())));
}

// When no delay is running, the typed text has already been handed on, and Down costs no extra
// rebuild.
void HostListWidget::flush_search() {
    if (!_search_timer->isActive()) return;
    _search_timer->stop();
    rebuild();
}

// Stops the delay first, or the same search would run a second time after it. The rebuild is
// direct because the host to connect is taken from the new rows on the next lines; with no match
// the view is hidden and nothing connects.
void HostListWidget::connect_from_search() {
    _search_timer->stop();
    rebuild();
    if (!_view->isVisible() || !_view->make_a_host_current()) return;
    emit host_connect_requested(_view->current_host_id());
}

// Down alone is taken; with Shift, Ctrl or Alt it goes on to the field. The keypad flag is masked
// out because arrow keys carry it on macOS and on the number pad. The key is used up even when
// there is no row to go to.
bool HostListWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _search && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down &&
        !(static_cast<QKeyEvent*>(event)->modifiers() & ~Qt::KeypadModifier)) {
        flush_search();
        if (_view->isVisible() && _view->make_a_host_current()) _view->setFocus(Qt::TabFocusReason);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Locked, the menu ends after Connect and, for an ssh host, Open SFTP. If the host cannot be read,
// Connect is still offered, but SFTP is not, as the protocol is unknown.
std::unique_ptr<QMenu> HostListWidget::build_host_menu(std::int64_t host_id) {
    auto menu = std::make_unique<QMenu>(this);
    const bool locked = show_lock_state();
    std::optional<Host> host;
    std::vector<Group> groups;
    run_vault_guarded("load a host for its menu", [&] {
        host = _host_manager.get_host(host_id);
        if (!locked) groups = _host_manager.list_groups();
    });
    // The signals carry int while the records use 64-bit ids, so host ids have to fit into an int.
    const int id = static_cast<int>(host_id);
    menu->addAction(QStringLiteral("Connect"), this, [this, id] { emit host_connect_requested(id); });
    if (host && host->protocol == QLatin1String("ssh")) {
        menu->addAction(QStringLiteral("Open SFTP"), this, [this, id] { emit sftp_requested(id); });
    }
    if (locked) return menu;
    menu->addSeparator();
    menu->addAction(QStringLiteral("Edit"), this, [this, id] { emit host_selected(id); });
    menu->addAction(QStringLiteral("Duplicate"), this, [this, host_id] { duplicate_host(host_id); });
    if (!groups.empty()) {
        menu->addSeparator();
        QMenu* move = menu->addMenu(QStringLiteral("Move to Group"));
        move->addAction(QStringLiteral("No group"), this, [this, host_id] { move_host(host_id, std::nullopt); });
        move->addSeparator();
        // Points into the local host and is null for one without a group. Its own group is left
        // out of the targets: a host in group 2 of 1, 2 and 3 is offered No group, 1 and 3.
        const std::int64_t* current = host && host->group_id ? &*host->group_id : nullptr;
        for (const Group& group : groups) {
            if (!group.id || (current && *group.id == *current)) continue;
            // Copied so that the action owns its value; the groups vector is gone by the time an
            // entry is clicked.
            const std::int64_t group_id = *group.id;
            move->addAction(group.name, this, [this, host_id, group_id] { move_host(host_id, group_id); });
        }
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("Delete"), this, [this, id] { ask_and_delete_host(id); });
    return menu;
}

// The menu lives until exec() returns. The vault can lock while it is open, which is why moving,
// duplicating and deleting check the lock again.
void HostListWidget::show_host_menu(int host_id, const QPoint& global_pos) {
    const std::unique_ptr<QMenu> menu = build_host_menu(host_id);
    menu->exec(global_pos);
}

// The entries are shown in a locked vault too; the lock is checked when one is clicked, and the
// request is then not emitted.
void HostListWidget::show_group_menu(std::int64_t group_id, const QPoint& global_pos) {
    QMenu menu(this);
    const int id = static_cast<int>(group_id);
    menu.addAction(QStringLiteral("Edit Group"), this, [this, id] {
        if (!show_lock_state()) emit group_edit_requested(id);
    });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Delete Group"), this, [this, id] {
        if (!show_lock_state()) emit group_delete_requested(id);
    });
    menu.exec(global_pos);
}

// Reads the whole record, changes its group and writes it back, so the other fields stay as
// stored. No group id takes the host out of its group. The refresh sits behind the write, so a
// write that throws asks for none.
void HostListWidget::move_host(std::int64_t host_id, std::optional<std::int64_t> group_id) {
    if (show_lock_state()) return;
    run_vault_guarded("move a host", [&] {
        std::optional<Host> host = _host_manager.get_host(host_id);
        if (!host) return;
        host->group_id = group_id;
        _host_manager.update_host(*host);
        refresh();
    });
    emit hosts_rearranged();
}

void HostListWidget::duplicate_host(std::int64_t host_id) {
    if (show_lock_state()) return;
    std::optional<std::int64_t> copy_id;
    run_vault_guarded("duplicate a host", [&] {
        std::optional<Host> host = _host_manager.get_host(host_id);
        if (!host) return;
        // Without its id and sync id the copy is a record of its own and does not pass for the
        // original. The label "web" becomes "web (copy)", and a copy of that "web (copy) (copy)".
        host->id.reset();
        host->sync_uuid.reset();
        host->label += QStringLiteral(" (copy)");
        host->tags.clear();
        copy_id = _host_manager.create_host(*host);
        refresh();
    });
    // Stays empty when the host is gone or the write failed; then nothing is selected.
    if (copy_id) emit host_selected(static_cast<int>(*copy_id));
}

void HostListWidget::ask_and_delete_host(int host_id) {
    if (show_lock_state()) return;
    std::optional<Host> host;
    // Read again for the current label; a host that no longer exists raises no question.
    run_vault_guarded("read a host", [&] { host = _host_manager.get_host(host_id); });
    if (!host) return;
    // Plain text: the label is the user's, and may look like markup.
    QMessageBox question(QMessageBox::Question, QStringLiteral("Delete Host"),
                         QStringLiteral("Delete \"%1\"?").arg(host->label), QMessageBox::Yes | QMessageBox::No, this);
    question.setTextFormat(Qt::PlainText);
    // Enter pressed without reading keeps the host.
    question.setDefaultButton(QMessageBox::No);
    // delete_host() checks the lock once more, since the vault can lock while the question is
    // open.
    if (question.exec() == QMessageBox::Yes) delete_host(host_id);
}

void HostListWidget::delete_host(std::int64_t host_id) {
    if (show_lock_state()) return;
    const bool deleted = run_vault_guarded("delete a host", [&] {
        // Runs while the host's record still exists; after the delete its tunnels would be left
        // running for a host that is gone. Both pointers are null unless set_tunnels() was called.
        stop_host_tunnels(_tunnel_engine, _rules, host_id);
        _host_manager.delete_host(host_id);
        refresh();
    });
    if (deleted) emit host_deleted(static_cast<int>(host_id));
}

// Turns a drop target into a change of group, a change of order, or both. A return inside the
// guarded lambda leaves only the lambda and skips its refresh.
void HostListWidget::on_host_dropped(std::int64_t host_id, const HostDropTarget& target) {
    if (show_lock_state()) return;
    using Area = HostDropTarget::Area;
    run_vault_guarded("drop a host", [&] {
        switch (target.area) {
            case Area::NONE:
                return;
            case Area::GROUP_HEADER:
                // A header names a group but no place among its rows, so only the membership
                // changes.
                _host_manager.move_host_to_group(host_id, target.group_id);
                break;
            case Area::GROUP_ROWS: {
                // Tells a reorder from an arrival: over rows 1, 2 and 3, host 2 is only reordered,
                // while host 7 is first moved into the group.
                const bool member = std::find(target.ids.begin(), target.ids.end(), host_id) != target.ids.end();
                const auto order = order_after_drop(target.ids, host_id, target.index);
                // The order is worked out before the first write, so a drop that yields none
                // leaves the vault as it was.
                if (!order) return;
                if (!member) _host_manager.move_host_to_group(host_id, target.group_id);
                _host_manager.reorder_hosts(*order);
                break;
            }
            case Area::UNGROUPED: {
                _host_manager.move_host_to_group(host_id, std::nullopt);
                const auto order = order_after_drop(target.ids, host_id, target.index);
                if (!order) return;
                _host_manager.reorder_hosts(*order);
                break;
            }
        }
        refresh();
    });
    emit hosts_rearranged();
}

}  // namespace marivelt
