/*
 * Fills the table of tunnel rules and carries out what its button and row menu ask for. An action
 * first checks the vault's lock, then works through run_vault_guarded, and after a successful
 * change reloads the whole table instead of patching a row. Cells carry the rule id as item data,
 * which is how a click leads back to the stored rule. The optional tunnel engine is asked to stop
 * a tunnel that must not outlive a change to its rule.
 */
#include "ui/vault/activity/port_forward_view.h"

#include "base/constants.h"
#include "core/records/host_manager.h"
#include "core/records/port_forward_manager.h"
#include "core/tunnels/tunnel_engine.h"
#include "ui/dialogs/rule_editor_dialog.h"
#include "ui/port_forward/tunnel_exposure_note.h"
#include "ui/themes/theme_follower.h"
#include "ui/vault/secrets/master_password_recheck.h"
#include "ui/vault/vault_slot_guard.h"
#include "ui/vault/vault_table_style.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <unordered_map>

namespace marivelt {

namespace {

// In the order of the Column enum; the texts array in refresh follows the same order, so a new
// column has to be added in all three.
const QStringList TUNNEL_COLUMNS = {QStringLiteral("Label"),      QStringLiteral("Host"),   QStringLiteral("Direction"),
                                    QStringLiteral("Local Port"), QStringLiteral("Remote"), QStringLiteral("Auto")};

// A port of 0 counts as no port: host db with port 5432 gives "db:5432", with 0 or none just "db".
QString remote_text(const PortForwardRule& rule) {
    if (rule.remote_port && *rule.remote_port != 0) {
        return QStringLiteral("%1:%2").arg(rule.remote_host).arg(*rule.remote_port);
    }
    return rule.remote_host;
}

}  // namespace

PortForwardView::PortForwardView(PortForwardManager& pf_manager, HostManager& host_manager, VaultLockState lock,
                                 TunnelEngine* tunnel_engine, QWidget* parent)
    : QWidget(parent),
      _pf_manager(pf_manager),
      _host_manager(host_manager),
      _tunnel_engine(tunnel_engine),
      _lock(lock) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("TunnelsToolbar"));
    // 52 px at the usual font; a larger font makes the row taller rather than cut its controls.
    toolbar->setMinimumHeight(52);
    toolbar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    toolbar->setAttribute(Qt::WA_StyledBackground);
    ThemeFollower::set_style_sheet(
        toolbar, [] { return QStringLiteral("#TunnelsToolbar { background: %1; }").arg(Colors::BG_PRIMARY); });
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(16, 8, 16, 8);
    auto* title = new QLabel(QStringLiteral("Tunneling"), toolbar);
    ThemeFollower::set_style_sheet(title, [] { return vault_toolbar_title_style(600); });
    row->addWidget(title);
    row->addStretch(1);
    _new_rule_button = new QPushButton(QStringLiteral("+ New Rule"), toolbar);
    _new_rule_button->setProperty("cssClass", QStringLiteral("primary"));
    _new_rule_button->setCursor(Qt::PointingHandCursor);
    connect(_new_rule_button, &QPushButton::clicked, this, &PortForwardView::new_rule);
    row->addWidget(_new_rule_button);
    column->addWidget(toolbar);

    _table = new QTableWidget(0, COLUMN_COUNT, this);
    _table->setHorizontalHeaderLabels(TUNNEL_COLUMNS);
    apply_vault_table_look(*_table, false);
    // With this policy the table reports the click's position in viewport coordinates, which
    // itemAt and mapToGlobal in show_menu rely on.
    _table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_table, &QTableWidget::customContextMenuRequested, this, &PortForwardView::show_menu);
    column->addWidget(_table, 1);

    // Last, because refresh uses both the button and the table.
    refresh();
}

void PortForwardView::show_lock_state() {
    const bool locked = _lock.locked();
    _new_rule_button->setEnabled(!locked);
    _new_rule_button->setToolTip(locked ? QString::fromUtf8(VAULT_LOCKED_TOOLTIP) : QString());
}

// Brings the button up to date before answering, so one still enabled from before the lock is
// greyed out along with the warning.
bool PortForwardView::refuse_when_locked() {
    show_lock_state();
    if (!_lock.locked()) return false;
    show_vault_locked_box(this, QStringLiteral("to change tunnel rules."));
    return true;
}

void PortForwardView::refresh() {
    show_lock_state();
    run_vault_guarded("load the tunnel rules", [this] {
        // One read of the hosts per refresh, not one per rule.
        std::unordered_map<std::int64_t, QString> host_names;
        for (const HostRow& host : _host_manager.list_host_rows()) {
            host_names.emplace(host.id, host.label.isEmpty() ? host.address : host.label);
        }
        // Both reads come before the first change to the table; a failure in either leaves the old
        // rows standing.
        const std::vector<PortForwardRule> rules = _pf_manager.list_rules();

        _table->setRowCount(static_cast<int>(rules.size()));
        for (int row = 0; row < static_cast<int>(rules.size()); ++row) {
            const PortForwardRule& rule = rules[row];
            const auto host = host_names.find(rule.host_id);
            // Indexed by Column. A rule whose host is not in the list shows "?".
            const QString texts[COLUMN_COUNT] = {
                rule.label,        host == host_names.end() ? QStringLiteral("?") : host->second,
                rule.direction,    QString::number(rule.local_port),
                remote_text(rule), rule.auto_start ? QStringLiteral("Yes") : QStringLiteral("No"),
            };
            // A rule whose address is not loopback is marked, and says why on every cell.
            const QString exposure = tunnel_exposure_note(rule);
            for (int column = 0; column < COLUMN_COUNT; ++column) {
                const bool marked = column == LABEL && !exposure.isEmpty();
                auto* item = new QTableWidgetItem(marked ? TUNNEL_EXPOSURE_MARK + QStringLiteral(" ") + texts[column]
                                                         : texts[column]);
                // Without the editable flag a double-click cannot change a cell in place; changes
                // go through the rule editor.
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                // Set on each cell, so the menu works wherever in the row it is opened. A rule
                // without an id gets 0, which show_menu turns away.
                item->setData(RULE_ID_ROLE, QVariant::fromValue<qlonglong>(rule.id.value_or(0)));
                if (!exposure.isEmpty()) item->setToolTip(exposure);
                _table->setItem(row, column, item);
            }
        }
    });
}

void PortForwardView::show_menu(const QPoint& pos) {
    show_lock_state();
    if (_lock.locked()) return;
    const QTableWidgetItem* item = _table->itemAt(pos);
    if (!item) return;
    const QVariant rule_id = item->data(RULE_ID_ROLE);
    if (!rule_id.isValid() || rule_id.toLongLong() <= 0) return;
    // Copied out before the menu opens: exec runs an event loop, and a refresh during it would
    // delete the item.
    const std::int64_t id = rule_id.toLongLong();

    QMenu menu(this);
    // Both actions check the lock again, since it may have changed while the menu was open.
    menu.addAction(QStringLiteral("Edit"), this, [this, id] { edit_rule(id); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Delete"), this, [this, id] { delete_rule(id); });
    menu.exec(_table->viewport()->mapToGlobal(pos));
}

// No engine or no running tunnel counts as success, so delete_rule is held back only by a stop
// that failed.
bool PortForwardView::stop_tunnel_of(std::int64_t rule_id) {
    if (!_tunnel_engine) return true;
    return run_vault_guarded("stop the tunnel of a rule", [&] {
        if (_tunnel_engine->is_running(rule_id)) _tunnel_engine->stop_tunnel(rule_id);
    });
}

// Gives true only for an accepted dialog; a cancelled or failed one leaves saved at false, and the
// callers then skip the reload.
bool PortForwardView::run_editor(std::optional<std::int64_t> rule_id) {
    bool saved = false;
    run_vault_guarded("edit a tunnel rule", [&] {
        RuleEditorDialog editor(_pf_manager, _host_manager, rule_id, this);
        saved = editor.exec() == QDialog::Accepted;
    });
    return saved;
}

void PortForwardView::new_rule() {
    if (refuse_when_locked()) return;
    if (run_editor(std::nullopt)) refresh();
}

void PortForwardView::edit_rule(std::int64_t rule_id) {
    if (refuse_when_locked()) return;
    if (!run_editor(rule_id)) return;
    // A saved edit: the tunnel would go on with the settings it was started with. A cancelled one
    // leaves it running.
    stop_tunnel_of(rule_id);
    refresh();
}

void PortForwardView::delete_rule(std::int64_t rule_id) {
    if (refuse_when_locked()) return;
    // A deleted rule's tunnel would keep listening with no row anywhere to stop it.
    if (!stop_tunnel_of(rule_id)) return;
    // By now the tunnel is stopped, so a failed delete leaves the rule in the table with its
    // tunnel off.
    if (run_vault_guarded("delete a tunnel rule", [&] { _pf_manager.delete_rule(rule_id); })) refresh();
}

}  // namespace marivelt
