#pragma once

#include "core/tunnels/tunnel_info.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

class QLabel;
class QPushButton;

namespace marivelt {

class ElidedLabel;

// One rule on the port-forwarding page: name, host, direction and ports, a state badge
// and a Start/Stop button; right-click offers Edit and Delete.
class TunnelRow : public QWidget {
    Q_OBJECT

public:
    TunnelRow(std::int64_t rule_id, const QString& label, const QString& host_label, const QString& direction,
              int local_port, const QString& remote_host, std::optional<int> remote_port, QWidget* parent = nullptr);

    // ":8080 → db:3306", ":2222 ← localhost:8080" or ":1080 (SOCKS5)". With a bind address the
    // local end names it: "0.0.0.0:8080 → db:3306", ":2222 ← 127.0.0.1:8080", where a remote rule's
    // arriving connections really go.
    static QString port_text(const QString& direction, int local_port, const QString& remote_host,
                             std::optional<int> remote_port, const QString& bind_address = {});

    std::int64_t rule_id() const { return _rule_id; }
    TunnelState state() const { return _state; }
    void set_state(TunnelState state);
    // Shown as the badge's tooltip until the row is rebuilt.
    void set_error(const QString& message);
    // Shows the local address the rule listens on (local, dynamic) or connects to (remote).
    void set_bind_address(const QString& bind_address);
    // Marks a rule whose address is not loopback, the note as the mark's tooltip; empty takes the mark away.
    void set_exposure_note(const QString& note);
    QLabel* exposure_mark() const { return _exposure; }

    QLabel* badge() const { return _badge; }
    QPushButton* action_button() const { return _action; }
    QString route_text() const;

Q_SIGNALS:
    void start_requested(std::int64_t rule_id);
    void stop_requested(std::int64_t rule_id);
    void edit_requested(std::int64_t rule_id);
    void delete_requested(std::int64_t rule_id);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void on_action();

    std::int64_t _rule_id;
    TunnelState _state = TunnelState::STOPPED;
    QString _direction;
    int _local_port;
    QString _remote_host;
    std::optional<int> _remote_port;
    ElidedLabel* _route = nullptr;
    QLabel* _exposure = nullptr;
    QLabel* _badge = nullptr;
    QPushButton* _action = nullptr;
};

}  // namespace marivelt
