#pragma once

#include <QMap>
#include <QWidget>

#include <cstdint>
#include <functional>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace marivelt {

class EmptyState;
class HostManager;
class PortForwardManager;
class TunnelEngine;
class TunnelRow;

// The main window's page of tunnels: every stored rule as a row with its tunnel's live
// state, Start/Stop per row, Stop All, and new/edit/delete through the rule editor.
class PortForwardPage : public QWidget {
    Q_OBJECT

public:
    // Runs the rule editor for a rule id (0 for a new rule); true when it saved.
    using RuleEditor = std::function<bool(std::int64_t rule_id, QWidget* parent)>;

    PortForwardPage(PortForwardManager& pf_manager, TunnelEngine& engine, HostManager& host_manager,
                    QWidget* parent = nullptr);

    // Tests answer the editor themselves; the modal dialog by default.
    void set_rule_editor(RuleEditor editor) { _rule_editor = std::move(editor); }

    TunnelRow* row(std::int64_t rule_id) const { return _rows.value(rule_id, nullptr); }
    int row_count() const { return static_cast<int>(_rows.size()); }
    EmptyState* empty_state() const { return _empty; }
    QPushButton* stop_all_button() const { return _stop_all; }
    QPushButton* new_rule_button() const { return _new_rule; }

public Q_SLOTS:
    // Rebuilds every row from the stored rules and the engine's states.
    void refresh();

    void start_rule(std::int64_t rule_id);
    void stop_rule(std::int64_t rule_id);
    void new_rule();
    // A running tunnel is stopped first and stays stopped.
    void edit_rule(std::int64_t rule_id);
    void delete_rule(std::int64_t rule_id);

Q_SIGNALS:
    void tunnel_count_changed(int count);
    void navigate_to_vault();

private:
    void on_state_changed(std::int64_t rule_id, const QString& state);
    void on_error(std::int64_t rule_id, const QString& message);
    void on_warning(std::int64_t rule_id, const QString& message);
    bool run_editor(std::int64_t rule_id);

    PortForwardManager& _pf_manager;
    TunnelEngine& _engine;
    HostManager& _host_manager;
    RuleEditor _rule_editor;

    QMap<std::int64_t, TunnelRow*> _rows;
    EmptyState* _empty = nullptr;
    QScrollArea* _scroll = nullptr;
    QVBoxLayout* _rows_layout = nullptr;
    QPushButton* _stop_all = nullptr;
    QPushButton* _new_rule = nullptr;
};

}  // namespace marivelt
