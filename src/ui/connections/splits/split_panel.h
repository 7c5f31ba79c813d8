#pragma once

#include "protocols/base.h"
#include "ui/connections/terminal/terminal_widget.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace marivelt {

class PanelHeader;

// One panel of a split tab: a terminal with its own connection and host under a
// header. What it shows is fixed for its life.
class SplitPanel : public QWidget {
    Q_OBJECT
public:
    SplitPanel(const QString& panel_id, TerminalWidget* terminal, AbstractConnection* connection,
               std::optional<std::int64_t> host_id, const QString& host_label, QWidget* parent = nullptr);

    QString panel_id() const { return _panel_id; }
    TerminalWidget* terminal() const { return _terminal; }
    // None when the panel was given none, or once its connection object is gone.
    AbstractConnection* connection() const { return _connection; }
    std::optional<std::int64_t> host_id() const { return _host_id; }
    QString host_label() const { return _host_label; }
    PanelHeader* header() const { return _header; }
    bool is_focused() const { return _focused; }

    void set_focused(bool focused);
    void set_broadcast_indicator(bool visible);
    // The connection a reconnect built in place of the old one.
    void replace_connection(AbstractConnection* connection) { _connection = connection; }
    // Hands the terminal out of the panel (it then has no parent); the panel is empty after.
    TerminalWidget* take_terminal();

Q_SIGNALS:
    void close_requested(const QString& panel_id);
    void swap_requested(const QString& source_id, const QString& target_id);
    void focus_gained(const QString& panel_id);

private:
    void apply_frame();

    QString _panel_id;
    QPointer<TerminalWidget> _terminal;
    QPointer<AbstractConnection> _connection;
    std::optional<std::int64_t> _host_id;
    QString _host_label;
    PanelHeader* _header = nullptr;
    bool _focused = false;
};

}  // namespace marivelt
