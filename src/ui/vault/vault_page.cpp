/*
 * Assembles the vault page from a section rail, a stack of section widgets and a sliding host
 * editor, and wires their signals together. A rail choice reaches on_section_changed, which
 * switches the stack; choosing a host loads it into the editor and opens the panel. Changes to
 * hosts or groups lead to reloads of the list, the editor or the tunnels section, and some are
 * passed on as the page's own signals. The sections share _services, and the lock state is asked
 * again before editing starts.
 */
#include "ui/vault/vault_page.h"

#include "core/secrets/credential_store.h"
#include "ui/vault/hosts/host_list_view.h"
#include "ui/vault/hosts/host_list_widget.h"
#include "ui/vault/sidebar.h"
#include "ui/widgets/slide_panel.h"

#include <QHBoxLayout>
#include <QStackedWidget>

namespace marivelt {

namespace {

// The keys must match those given to add_section, since the rail reports a key and the page looks
// the stack index up by it. A key without a section would show the first page.
const std::vector<SidebarSection>& rail_sections() {
    static const std::vector<SidebarSection> sections = {
        {QStringLiteral("hosts"), QStringLiteral("Servers"), QStringLiteral("hosts.svg")},
        {QStringLiteral("snippets"), QStringLiteral("Commands"), QStringLiteral("snippets.svg")},
        {QStringLiteral("keychain"), QStringLiteral("Keys"), QStringLiteral("keychain.svg")},
        {QStringLiteral("identities"), QStringLiteral("Identities"), QStringLiteral("identities.svg")},
        {QStringLiteral("known_hosts"), QStringLiteral("Trusted Hosts"), QStringLiteral("known_hosts.svg")},
        {QStringLiteral("port_forward"), QStringLiteral("Tunnels"), QStringLiteral("port_forward.svg")},
        {QStringLiteral("history"), QStringLiteral("Activity"), QStringLiteral("history.svg")},
    };
    return sections;
}

// The order refresh_sections reloads them in.
const QStringList REFRESH_ORDER = {QStringLiteral("hosts"),       QStringLiteral("identities"),
                                   QStringLiteral("keychain"),    QStringLiteral("snippets"),
                                   QStringLiteral("known_hosts"), QStringLiteral("port_forward"),
                                   QStringLiteral("history")};

// A stacked widget is as wide as its widest page, shown or not. Hidden pages ask for no width, so the
// editor panel beside the stack can take what the shown page leaves.
void size_stack_by_shown_page(QStackedWidget* stack) {
    for (int index = 0; index < stack->count(); ++index) {
        QWidget* page = stack->widget(index);
        QSizePolicy policy = page->sizePolicy();
        const bool shown = index == stack->currentIndex();
        // The page's own policy is stored before it is overwritten. A page already at Ignored is
        // skipped, otherwise a second pass would store Ignored and the real policy would be lost.
        // Going from page 0 to page 1 stores and blanks the policy of page 0 and restores that of
        // page 1.
        if (!shown && policy.horizontalPolicy() != QSizePolicy::Ignored) {
            page->setProperty("shownHorizontalPolicy", static_cast<int>(policy.horizontalPolicy()));
            policy.setHorizontalPolicy(QSizePolicy::Ignored);
        } else if (shown && page->property("shownHorizontalPolicy").isValid()) {
            policy.setHorizontalPolicy(
                static_cast<QSizePolicy::Policy>(page->property("shownHorizontalPolicy").toInt()));
        }
        page->setSizePolicy(policy);
    }
}

}  // namespace

VaultPage::VaultPage(HostManager& host_manager, CredentialStore* credential_store, IdentityManager* identities,
                     Keychain* keychain, KnownHostsManager* known_hosts, SnippetManager* snippet_manager,
                     HistoryManager* history_manager, PortForwardManager* pf_manager, ConnectionPool* connection_pool,
                     WorkerPool* workers, ConfigManager* config, TunnelEngine* tunnel_engine, QWidget* parent)
    : QWidget(parent),
      _services{host_manager,    credential_store, identities,      keychain, known_hosts, snippet_manager,
                history_manager, pf_manager,       connection_pool, workers,  config,      tunnel_engine},
      _lock(VaultLockState::of(credential_store)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    _sidebar = new Sidebar(rail_sections(), this);
    row->addWidget(_sidebar);
    _stack = new QStackedWidget(this);
    row->addWidget(_stack, 1);
    connect(_stack, &QStackedWidget::currentChanged, this, [stack = _stack] { size_stack_by_shown_page(stack); });

    _host_list = new HostListWidget(host_manager, connection_pool, _lock, this);
    _host_list->set_tunnels(tunnel_engine, pf_manager);
    add_section(QStringLiteral("hosts"), {_host_list, [list = _host_list] { list->refresh(); }});
    add_section(QStringLiteral("snippets"), build_snippets_section(_services, _lock, *this));
    add_section(QStringLiteral("keychain"), build_keychain_section(_services, _lock, *this));
    add_section(QStringLiteral("identities"), build_identities_section(_services, *this));
    add_section(QStringLiteral("known_hosts"), build_known_hosts_section(_services, _lock, *this));
    add_section(QStringLiteral("port_forward"), build_port_forward_section(_services, _lock, *this));
    add_section(QStringLiteral("history"), build_history_section(_services, _lock, *this));

    _editor_panel = new SlidePanel(this, EDITOR_WIDTH);
    _editor = build_host_editor(_services, *this);
    _editor_panel->set_content(_editor.widget);
    row->addWidget(_editor_panel);

    connect(_sidebar, &Sidebar::section_changed, this, &VaultPage::on_section_changed);
    connect(_host_list, &HostListWidget::host_selected, this, &VaultPage::on_host_selected);
    // The open editor shows the host of the current row, wherever the keyboard moves it.
    connect(_host_list->view(), &HostListView::current_host_changed, this, [this](int host_id) {
        // An id of 0 means no current host. While the panel is closed, moving through the list
        // loads nothing.
        if (!host_id || !_editor_panel->is_open() || _lock.locked()) return;
        // A host the editor already shows is not loaded again. This also stops the round trip when
        // on_host_selected itself moves the current row after loading.
        if (_editor.shown_host && _editor.shown_host() == host_id) return;
        on_host_selected(host_id);
    });
    // A new host is named first: the keyboard goes to the editor's label.
    connect(_host_list, &HostListWidget::host_created, this, [this] {
        if (_editor_panel->is_open() && _editor.focus) _editor.focus();
    });
    connect(_host_list, &HostListWidget::host_connect_requested, this, &VaultPage::connect_requested);
    connect(_host_list, &HostListWidget::reloading, this, &VaultPage::hosts_changed);
    connect(_host_list, &HostListWidget::sftp_requested, this, &VaultPage::sftp_requested);
    connect(_host_list, &HostListWidget::hosts_rearranged, this, [this] {
        if (_editor.reload) _editor.reload();
    });
    // The editor closes when the host it shows was the one deleted; the host's tunnel rules went with it.
    connect(_host_list, &HostListWidget::host_deleted, this, [this](int host_id) {
        if (_editor.reload) _editor.reload();
        refresh_section(QStringLiteral("port_forward"));
        Q_EMIT host_deleted(host_id);
    });
    // The editor's group choice follows every group change: a pending edit is written
    // first, and the editor shows the stored state after. The list asks only while unlocked.
    const auto after_group_change = [this](bool changed) {
        // A false result means nothing was stored, so the list and the editor stay as they are.
        if (!changed) return;
        _host_list->refresh();
        if (_editor.reload) _editor.reload();
    };
    connect(_host_list, &HostListWidget::new_group_requested, this, [this, after_group_change] {
        if (_lock.locked()) return;
        save_pending_edits();
        // No group id asks for a new group; the edit request below passes the id of an existing
        // one.
        after_group_change(run_group_editor(_services, std::nullopt, this));
    });
    connect(_host_list, &HostListWidget::group_edit_requested, this, [this, after_group_change](int group_id) {
        if (_lock.locked()) return;
        save_pending_edits();
        after_group_change(run_group_editor(_services, group_id, this));
    });
    connect(_host_list, &HostListWidget::group_delete_requested, this, [this, after_group_change](int group_id) {
        if (_lock.locked()) return;
        save_pending_edits();
        after_group_change(run_group_deletion(_services, group_id, this));
    });
    _stack->setCurrentIndex(0);
    // Called directly because the first page added to a stack becomes current by itself, so
    // setting index 0 again sends no currentChanged. Without this call, the pages added after it
    // would still claim their full width.
    size_stack_by_shown_page(_stack);
}

// Child widgets are deleted by the QWidget base destructor, which runs after _editor and _sections
// are destroyed, and the connected handlers use those members.
VaultPage::~VaultPage() {
    // The list may take the focus while the page's children go, after the page's own members are gone.
    disconnect(_host_list->view(), nullptr, this, nullptr);
    disconnect(_host_list, nullptr, this, nullptr);
}

void VaultPage::add_section(const QString& key, VaultSection section) {
    // The stack index doubles as the position in _sections: both grow by one here, so the third
    // section is 2 in each. Adding to the stack or the vector elsewhere, or removing from one of
    // them, would break every lookup by key.
    _section_index.insert(key, _stack->addWidget(section.widget));
    _sections.push_back(std::move(section));
}

// Gives null for an unknown key.
QWidget* VaultPage::section(const QString& key) const {
    const auto found = _section_index.find(key);
    return found == _section_index.end() ? nullptr : _sections[*found].widget;
}

bool VaultPage::section_is_real(const QString& key) const {
    const auto found = _section_index.find(key);
    return found != _section_index.end() && _sections[*found].is_real();
}

void VaultPage::go_to_section(const QString& key) {
    _sidebar->select_section(key);
}

void VaultPage::on_section_changed(const QString& key) {
    // An unknown key falls back to index 0, the hosts section.
    _stack->setCurrentIndex(_section_index.value(key, 0));
    if (_editor_panel->is_open()) _editor_panel->close();
    // Only these two reload on entry; the others show what they last loaded.
    if (key == QLatin1String("history") || key == QLatin1String("identities")) {
        const VaultSection& entered = _sections[_section_index.value(key)];
        // A section that does not report itself as real is shown but not asked to reload.
        if (entered.is_real()) entered.refresh();
    }
}

void VaultPage::refresh_sections() {
    for (const QString& key : REFRESH_ORDER) {
        const VaultSection& entry = _sections[_section_index.value(key)];
        if (entry.is_real()) entry.refresh();
    }
    // Comes last, so the editor reads its data after the sections have reloaded.
    if (_editor.reload) _editor.reload();
}

void VaultPage::save_pending_edits() {
    // The editor's callbacks can be unset, so each one is tested before it is called.
    if (_editor.flush) _editor.flush();
}

void VaultPage::follow_lock_state() {
    if (_lock.locked() && _editor_panel->is_open()) {
        // The pending edit is written while the editor is still open, and the reload comes after
        // both steps, so the sections read what was just saved.
        save_pending_edits();
        _editor_panel->close();
    }
    // Runs after an unlock as well as a lock, as the sections have to show either state.
    refresh_sections();
}

void VaultPage::new_host() {
    _host_list->new_host();
}

void VaultPage::on_host_selected(int host_id) {
    if (_lock.locked()) return;
    // The host is loaded before its row becomes current and before the panel opens. The change of
    // row is then ignored by the current_host_changed handler, either because the panel is closed
    // or because the editor already shows that host.
    if (_editor.load_host) _editor.load_host(host_id);
    _host_list->view()->make_host_current(host_id);
    if (!_editor_panel->is_open()) _editor_panel->open();
}

void VaultPage::on_host_saved() {
    _host_list->refresh();
}

void VaultPage::on_host_deleted(int host_id) {
    // The panel closes first, so the list's reload cannot load another host into the editor
    // through a change of the current row.
    _editor_panel->close();
    _host_list->refresh();
    refresh_section(QStringLiteral("port_forward"));
    // An id of 0 stands for no host: the page is still brought up to date, but no deletion is
    // announced.
    if (host_id) Q_EMIT host_deleted(host_id);
}

void VaultPage::refresh_section(const QString& key) {
    const auto found = _section_index.find(key);
    // Unknown keys and sections that are not real are passed over, so callers need no check of
    // their own.
    if (found != _section_index.end() && _sections[*found].is_real()) _sections[*found].refresh();
}

void VaultPage::on_identity_created() {
    const VaultSection& identities = _sections[_section_index.value(QStringLiteral("identities"))];
    if (identities.is_real()) identities.refresh();
}

}  // namespace marivelt
