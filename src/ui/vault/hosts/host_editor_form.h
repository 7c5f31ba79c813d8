#pragma once

#include "core/models/host.h"

#include <QWidget>

#include <set>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace marivelt {

class ColorSwatchRow;
class TagSelector;

// The fields of the host editor, each a form entry a save may write.
enum class HostField {
    LABEL,
    ADDRESS,
    PROTOCOL,
    PORT,
    KEEP_ALIVE,
    AGENT_FORWARDING,
    COMPRESSION,
    RDP_USERNAME,
    RDP_DOMAIN,
    RDP_RESOLUTION,
    RDP_COLOR_DEPTH,
    RDP_AUDIO,
    RDP_CLIPBOARD,
    RDP_SMARTCARD,
    RDP_DRIVES,
    RDP_DRIVE_PATHS,
    RDP_PRINTERS,
    RDP_MULTIMON,
    VNC_CLIPBOARD,
    NOTES,
    GROUP,
    IDENTITY,
    COLOR,
};
using HostFieldSet = std::set<HostField>;

// Which port a protocol's Port box reads and writes, and the port a protocol starts with.
std::optional<int>& host_port_field(Host& host, const QString& protocol);
int default_port(const QString& protocol);

// The widgets of the host editor and the copy between them and a Host. It stores nothing:
// it reports each user change as `field_changed`.
class HostEditorForm : public QWidget {
    Q_OBJECT

public:
    explicit HostEditorForm(QWidget* parent = nullptr);

    // Fills every field from `host` without reporting changes (the identity and group
    // choices are filled by the owner).
    void show_host(const Host& host);
    // Writes the fields named in `fields` onto `host`.
    void apply(const HostFieldSet& fields, Host& host) const;
    void show_protocol_section(const QString& protocol);
    // Silences the change reports while the owner fills the form.
    void set_silent(bool silent) { _silent = silent; }

    QLabel* save_indicator() const { return _indicator; }
    QLineEdit* label() const { return _label; }
    QLineEdit* address() const { return _address; }
    QComboBox* protocol() const { return _protocol; }
    QSpinBox* port() const { return _port; }
    QComboBox* identity() const { return _identity; }
    QComboBox* group() const { return _group; }
    TagSelector* tags() const { return _tags; }
    QSpinBox* keep_alive() const { return _keep_alive; }
    QLineEdit* rdp_username() const { return _rdp_username; }
    QComboBox* resolution() const { return _resolution; }
    QComboBox* color_depth() const { return _color_depth; }
    QCheckBox* drives() const { return _drives; }
    QLineEdit* drive_paths() const { return _drive_paths; }
    QPlainTextEdit* notes() const { return _notes; }
    ColorSwatchRow* colors() const { return _colors; }
    QPushButton* connect_button() const { return _connect; }
    QPushButton* delete_button() const { return _delete; }
    QWidget* ssh_section() const { return _ssh_section; }
    QWidget* rdp_section() const { return _rdp_section; }
    QWidget* vnc_section() const { return _vnc_section; }

Q_SIGNALS:
    void field_changed(HostField field);

private:
    void build_common();
    QWidget* build_ssh_section();
    QWidget* build_rdp_section();
    QWidget* build_vnc_section();
    void report(HostField field);
    template <typename Widget, typename Signal>
    void watch(Widget* widget, Signal signal, HostField field);
    void update_drive_paths_enabled();

    bool _silent = false;
    QVBoxLayout* _column = nullptr;
    QLabel* _indicator = nullptr;
    QLineEdit* _label = nullptr;
    QLineEdit* _address = nullptr;
    QComboBox* _protocol = nullptr;
    QSpinBox* _port = nullptr;
    QComboBox* _identity = nullptr;
    QComboBox* _group = nullptr;
    TagSelector* _tags = nullptr;
    QWidget* _ssh_section = nullptr;
    QSpinBox* _keep_alive = nullptr;
    QCheckBox* _agent = nullptr;
    QCheckBox* _compression = nullptr;
    QWidget* _rdp_section = nullptr;
    QLineEdit* _rdp_username = nullptr;
    QLineEdit* _rdp_domain = nullptr;
    QComboBox* _resolution = nullptr;
    QComboBox* _color_depth = nullptr;
    QCheckBox* _audio = nullptr;
    QCheckBox* _rdp_clipboard = nullptr;
    QCheckBox* _smartcard = nullptr;
    QCheckBox* _drives = nullptr;
    QLabel* _drive_paths_label = nullptr;
    QLineEdit* _drive_paths = nullptr;
    QCheckBox* _printers = nullptr;
    QCheckBox* _multimon = nullptr;
    QWidget* _vnc_section = nullptr;
    QCheckBox* _vnc_clipboard = nullptr;
    QPlainTextEdit* _notes = nullptr;
    ColorSwatchRow* _colors = nullptr;
    QPushButton* _connect = nullptr;
    QPushButton* _delete = nullptr;
};

}  // namespace marivelt
