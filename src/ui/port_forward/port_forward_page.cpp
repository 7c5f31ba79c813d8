/*
 * Lists the port-forwarding rules as rows and starts, stops, edits and deletes them from there.
 * refresh() rebuilds all rows from the stored rules and hosts and gives each the state the engine
 * reports; between rebuilds the engine's signals update rows in place, found by rule id in _rows.
 * Work done on the spot runs inside guarded, while the stops asked for by a row or by Stop All run
 * as tasks that report through toast_failure. The engine belongs to the caller and has to outlive
 * the page's use of it.
 */
#include "ui/port_forward/port_forward_page.h"

#include "base/constants.h"
#include "core/records/host_manager.h"
#include "core/records/port_forward_manager.h"
#include "core/tunnels/tunnel_engine.h"
#include "ui/dialogs/rule_editor_dialog.h"
#include "ui/port_forward/tunnel_exposure_note.h"
#include "ui/port_forward/tunnel_row.h"
#include "ui/themes/theme_follower.h"
#include "ui/widgets/empty_state.h"
#include "ui/widgets/toast.h"
#include "utils/async_task.h"
#include "utils/logger.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace marivelt {

namespace {

const Logger port_forward_page_log("marivelt.ui.port_forward.port_forward_page");

// Id 0 stands for a new rule and reaches the dialog as no id at all. The call blocks in the
// dialog's own event loop and is true only when the dialog was accepted.
bool edit_in_dialog(PortForwardManager& pf_manager, HostManager& host_manager, std::int64_t rule_id, QWidget* parent) {
    RuleEditorDialog dialog(pf_manager, host_manager, rule_id ? std::optional<std::int64_t>(rule_id) : std::nullopt,
                            parent);
    return dialog.exec() == QDialog::Accepted;
}

// Runs a handler at the UI edge: what it throws is logged and shown, never passed to Qt.
template <typename F>
void guarded(const char* what, F&& handler) {
    try {
        handler();
    } catch (const std::exception& failure) {
        port_forward_page_log.exception(failure, "%s failed", what);
        ToastManager::instance().show_toast(QString::fromUtf8(failure.what()), QStringLiteral("error"));
    }
}

// The error handler of the stop tasks. They can fail after the function that started them has
// returned, where a guarded block around the start would no longer catch anything.
void toast_failure(const std::exception& failure) {
    port_forward_page_log.exception(failure, "Stopping tunnels failed");
    ToastManager::instance().show_toast(QString::fromUtf8(failure.what()), QStringLiteral("error"));
}

}  // namespace

PortForwardPage::PortForwardPage(PortForwardManager& pf_manager, TunnelEngine& engine, HostManager& host_manager,
                                 QWidget* parent)
    : QWidget(parent), _pf_manager(pf_manager), _engine(engine), _host_manager(host_manager) {
    // run_editor opens the editor through this member and relies on its contract: true means
    // saved, and 0 asks for a new rule.
    _rule_editor = [this](std::int64_t rule_id, QWidget* dialog_parent) {
        return edit_in_dialog(_pf_manager, _host_manager, rule_id, dialog_parent);
    };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* toolbar = new QWidget(this);
    // 52 px at the usual font; a larger font makes the row taller rather than cut its controls.
    toolbar->setMinimumHeight(52);
    toolbar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* toolbar_layout = new QHBoxLayout(toolbar);
    toolbar_layout->setContentsMargins(16, 0, 16, 0);
    auto* title = new QLabel(QStringLiteral("Port Forwarding"), toolbar);
    ThemeFollower::set_style_sheet(title, [] {
        return QStringLiteral("color: %1; font-size: 16px; font-weight: 700;").arg(Colors::TEXT_PRIMARY);
    });
    toolbar_layout->addWidget(title);
    toolbar_layout->addStretch(1);
    _stop_all = new QPushButton(QStringLiteral("Stop All"), toolbar);
    toolbar_layout->addWidget(_stop_all);
    _new_rule = new QPushButton(QStringLiteral("+ New Rule"), toolbar);
    _new_rule->setProperty("cssClass", QStringLiteral("primary"));
    toolbar_layout->addWidget(_new_rule);
    layout->addWidget(toolbar);

    auto* separator = new QFrame(this);
    separator->setFixedHeight(1);
    ThemeFollower::set_style_sheet(separator, [] { return QStringLiteral("background: %1;").arg(Colors::BORDER); });
    layout->addWidget(separator);

    _empty = new EmptyState(QStringLiteral("No port forwarding rules"),
                            QStringLiteral("Create rules in the Vault or use the button above."),
                            QStringLiteral("Go to Vault"), QStringLiteral("port_forward.svg"), this);
    layout->addWidget(_empty, 1);

    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    auto* rows = new QWidget(_scroll);
    _rows_layout = new QVBoxLayout(rows);
    _rows_layout->setContentsMargins(0, 0, 0, 0);
    _rows_layout->setSpacing(0);
    // This stretch stays the last item and holds the rows at the top; refresh() inserts in front
    // of it.
    _rows_layout->addStretch(1);
    _scroll->setWidget(rows);
    // The empty state and the scroll area have the same stretch and share one place: refresh()
    // shows exactly one of them.
    layout->addWidget(_scroll, 1);

    connect(_empty, &EmptyState::action_clicked, this, &PortForwardPage::navigate_to_vault);
    // The stops wait for the tunnels' threads without blocking the window.
    connect(_stop_all, &QPushButton::clicked, this, [this] { start_task(_engine.stop_all_async(), toast_failure); });
    connect(_new_rule, &QPushButton::clicked, this, &PortForwardPage::new_rule);
    connect(&_engine, &TunnelEngine::tunnel_state_changed, this, &PortForwardPage::on_state_changed);
    connect(&_engine, &TunnelEngine::tunnel_error, this, &PortForwardPage::on_error);
    connect(&_engine, &TunnelEngine::tunnel_warning, this, &PortForwardPage::on_warning);

    // Comes last because it uses the row layout, the empty state and the scroll area made above.
    refresh();
}

void PortForwardPage::refresh() {
    for (TunnelRow* row : std::as_const(_rows)) {
        // Later: the row may be the one whose menu asked for this.
        row->hide();
        row->deleteLater();
    }
    // Emptied before the loading, so that a load that throws leaves no pointers to rows about to
    // be deleted.
    _rows.clear();
    guarded("Loading the tunnel rules", [this] {
        // The hosts are read once into a map, so the rules need no lookup of their own in the host
        // manager. A host shows its label, or its address when the label is empty; a rule whose
        // host is not in the map shows "Unknown host".
        QHash<std::int64_t, QString> host_texts;
        for (const Host& host : _host_manager.list_hosts()) {
            if (host.id)
                host_texts.insert(*host.id, host.label.isEmpty() ? host.address.value_or(QString()) : host.label);
        }
        for (const PortForwardRule& rule : _pf_manager.list_rules()) {
            // Without an id the row could be neither found in _rows nor named in a request to the
            // engine.
            if (!rule.id) continue;
            auto* row =
                new TunnelRow(*rule.id, rule.label, host_texts.value(rule.host_id, QStringLiteral("Unknown host")),
                              rule.direction, rule.local_port, rule.remote_host, rule.remote_port);
            row->set_bind_address(rule.bind_address);
            row->set_exposure_note(tunnel_exposure_note(rule));
            connect(row, &TunnelRow::start_requested, this, &PortForwardPage::start_rule);
            connect(row, &TunnelRow::stop_requested, this, &PortForwardPage::stop_rule);
            connect(row, &TunnelRow::edit_requested, this, &PortForwardPage::edit_rule);
            connect(row, &TunnelRow::delete_requested, this, &PortForwardPage::delete_rule);
            // Tunnels belong to the engine and go on through a rebuild, so a new row has to take
            // over the state and error of its tunnel.
            if (const std::optional<TunnelInfo> info = _engine.get_tunnel_info(*rule.id)) {
                row->set_state(info->state);
                if (info->error_message) row->set_error(*info->error_message);
            }
            // The last index is the stretch, so this puts the row just before it: with two rows
            // and the stretch the count is 3, and the third row goes in at 2. Rows keep the order
            // of list_rules().
            _rows_layout->insertWidget(_rows_layout->count() - 1, row);
            _rows.insert(*rule.id, row);
        }
    });
    // Outside the guarded block, so the view is also right after a failed load: the rows made
    // before the failure are shown, or the empty state if there are none.
    _empty->setVisible(_rows.isEmpty());
    _scroll->setVisible(!_rows.isEmpty());
}

void PortForwardPage::start_rule(std::int64_t rule_id) {
    guarded("Starting a tunnel", [&] {
        // The rule is read again by id, so the tunnel starts with the stored settings and not
        // those the row was built from. A rule that is gone starts nothing.
        if (const std::optional<PortForwardRule> rule = _pf_manager.get_rule(rule_id)) _engine.start_tunnel(*rule);
    });
}

void PortForwardPage::stop_rule(std::int64_t rule_id) {
    // Returns without waiting for the tunnel to end; the row follows through the engine's state
    // signal.
    start_task(_engine.stop_tunnel_async(rule_id), toast_failure);
}

bool PortForwardPage::run_editor(std::int64_t rule_id) {
    // Stays false when the editor throws, so the callers treat a failure like a cancelled edit.
    bool saved = false;
    guarded("Editing a rule", [&] { saved = _rule_editor(rule_id, this); });
    return saved;
}

void PortForwardPage::new_rule() {
    if (run_editor(0)) refresh();
}

void PortForwardPage::edit_rule(std::int64_t rule_id) {
    if (!run_editor(rule_id)) return;
    // Stopped only once the edit is saved: the tunnel would go on with its old settings, and a
    // cancelled edit leaves it running.
    guarded("Stopping a tunnel", [&] {
        // This has a guarded block of its own, so that a failed stop is reported and the saved
        // edit still reaches the list below. The tunnel is not started again here.
        if (_engine.is_running(rule_id)) _engine.stop_tunnel(rule_id);
    });
    refresh();
}

void PortForwardPage::delete_rule(std::int64_t rule_id) {
    guarded("Deleting a rule", [&] {
        // The stop comes first and shares the block with the deletion: if it throws, the rule is
        // kept, and no running tunnel is left without its rule.
        if (_engine.is_running(rule_id)) _engine.stop_tunnel(rule_id);
        _pf_manager.delete_rule(rule_id);
    });
    refresh();
}

void PortForwardPage::on_state_changed(std::int64_t rule_id, const QString& state) {
    // The top bar counts every tunnel, also one started on its own for a rule this page has not
    // loaded yet (made in the Vault since): that rule gets its row, in its state, by the reload.
    if (TunnelRow* row = _rows.value(rule_id, nullptr)) {
        // A state text that names no known state leaves the row as it is.
        if (const std::optional<TunnelState> value = tunnel_state_from_text(state)) row->set_state(*value);
    } else if (_engine.is_running(rule_id)) {
        // Only a running tunnel is worth the reload; any other state of a rule without a row
        // changes nothing in the list.
        refresh();
    }
    // Sent on every state signal, whether or not a row was found, since the count comes from the
    // engine and not from the rows.
    Q_EMIT tunnel_count_changed(_engine.active_count());
}

void PortForwardPage::on_error(std::int64_t rule_id, const QString& message) {
    // A rule without a row still gets its toast, so the error is not lost.
    if (TunnelRow* row = _rows.value(rule_id, nullptr)) row->set_error(message);
    ToastManager::instance().show_toast(QStringLiteral("Tunnel error: %1").arg(message), QStringLiteral("error"));
}

void PortForwardPage::on_warning(std::int64_t rule_id, const QString& message) {
    // The warning uses the row's error text but leaves its state alone.
    if (TunnelRow* row = _rows.value(rule_id, nullptr)) row->set_error(message);
    ToastManager::instance().show_toast(QStringLiteral("Tunnel connections fail: %1").arg(message),
                                        QStringLiteral("warning"), 5000);
}

}  // namespace marivelt
