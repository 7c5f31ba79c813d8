#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

class QPushButton;

namespace marivelt {

class AbstractConnection;

// The narrow key panel of a remote desktop: keys the local system keeps for itself,
// sticky modifiers, paste as typing (VNC) and the fullscreen request. Keys reach VNC
// sessions only; the RDP client reads the keyboard in its own window.
class RemoteControlPanel : public QWidget {
    Q_OBJECT
public:
    struct Key {
        std::uint32_t keysym;
        int scan_code;
        bool extended;
    };
    static const QHash<QString, Key>& keys();

    explicit RemoteControlPanel(QWidget* parent = nullptr);
    ~RemoteControlPanel() override;

    // A new session: held modifiers are let go (the new server holds no keys) and a
    // running paste for the old session stops.
    void set_connection(AbstractConnection* connection, const QString& protocol);

    // Reads the pause between typed characters when a paste starts; without one, or when it
    // throws, the pause is 5 ms.
    void set_paste_delay_source(std::function<int()> source) { _paste_delay_ms = std::move(source); }

    bool is_held(const QString& modifier) const { return _held.value(modifier, false); }
    QPushButton* button(const QString& name) const { return _buttons.value(name); }

Q_SIGNALS:
    void fullscreen_requested();

private:
    QPushButton* add_button(const QString& name, const QString& label, const QString& tooltip = {});
    void send_key(const QString& name, bool pressed);
    void send_tap(const QString& name);
    void toggle_mod(const QString& name);
    void send_ctrl_alt_del();
    void paste_typed();
    void cancel_typing();
    void set_held_look(const QString& name, bool held);
    // The two button looks from the active colours.
    void build_button_styles();
    int paste_delay_ms() const;

    QPointer<AbstractConnection> _connection;
    QString _protocol;
    QHash<QString, bool> _held;
    QHash<QString, QPushButton*> _buttons;
    std::unique_ptr<std::stop_source> _typing;
    std::uint64_t _generation = 0;  // tells a late progress call of an earlier paste from the current one
    QString _plain_style;
    QString _held_style;
    std::function<int()> _paste_delay_ms;
};

}  // namespace marivelt
