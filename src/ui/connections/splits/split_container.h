#pragma once

#include <QList>
#include <QMetaObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

class QSplitter;

namespace marivelt {

class AbstractConnection;
class BroadcastBar;
class SplitPanel;
class TerminalWidget;

// One session tab's terminal area divided into up to four panels, each a terminal with
// its own connection, in a tree of splitters. In broadcast mode whatever is typed into
// one panel also goes to every other panel's connection.
//
// Orientation is Qt's: Qt::Horizontal puts panels side by side, Qt::Vertical stacks them.
class SplitContainer : public QWidget {
    Q_OBJECT
public:
    static constexpr int MAX_PANELS = 4;

    // The first panel is made of the tab's existing terminal and connection.
    SplitContainer(TerminalWidget* terminal, AbstractConnection* connection, std::optional<std::int64_t> host_id,
                   const QString& host_label, QWidget* parent = nullptr);
    ~SplitContainer() override;

    bool broadcast_mode() const { return _broadcast; }
    // In creation order, which swaps do not change.
    QList<SplitPanel*> panels() const { return _panels; }
    SplitPanel* focused_panel() const { return _focused; }
    SplitPanel* panel(const QString& panel_id) const;

    // Adds a panel next to the focused one; none at the limit or without a focused panel
    // (then the caller still owns the terminal). The container owns the new panel and,
    // through it, the terminal; the new panel does not take the focus.
    SplitPanel* split(Qt::Orientation orientation, TerminalWidget* terminal, AbstractConnection* connection,
                      std::optional<std::int64_t> host_id, const QString& host_label, bool insert_before = false);
    void remove_panel(const QString& panel_id);
    void set_broadcast(bool enabled);
    // Look only: keyboard focus stays where it is.
    void set_active_panel(const QString& panel_id);
    // Left and top edges inside, right and bottom edges outside.
    SplitPanel* panel_at_global_pos(const QPoint& global_pos) const;
    void swap_panels(const QString& source_id, const QString& target_id);

    void show_overlay(const QString& text, const QString& color = {}, bool show_reconnect = false);
    void clear_overlay();
    // Keyboard focus to the focused panel's terminal, else the first panel's.
    void setFocus();

    QSplitter* root_splitter() const { return _root; }
    BroadcastBar* broadcast_bar() const { return _bar; }

Q_SIGNALS:
    void all_panels_closed();
    void single_panel_remaining(marivelt::SplitPanel* panel);
    void broadcast_toggled(bool enabled);
    void panel_removed(const QString& panel_id);

private:
    struct Relay {
        QPointer<TerminalWidget> terminal;
        QMetaObject::Connection link;
    };

    static QString new_panel_id();
    QSplitter* make_splitter(Qt::Orientation orientation);
    static void equalise(QSplitter* splitter);
    SplitPanel* create_panel(TerminalWidget* terminal, AbstractConnection* connection,
                             std::optional<std::int64_t> host_id, const QString& host_label);
    void simplify_splitter(QSplitter* splitter);
    void on_panel_focus(const QString& panel_id);
    void focus_panel(SplitPanel* panel);
    void connect_relay(SplitPanel* source);
    void disconnect_relay(SplitPanel* source);
    void relay(const SplitPanel* source, const QByteArray& data);
    void update_focus_proxy();

    QList<SplitPanel*> _panels;
    SplitPanel* _focused = nullptr;
    bool _broadcast = false;
    QList<Relay> _relays;
    BroadcastBar* _bar = nullptr;
    QSplitter* _root = nullptr;
};

}  // namespace marivelt
