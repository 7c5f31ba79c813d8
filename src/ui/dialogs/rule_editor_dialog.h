#pragma once

#include <QDialog>

#include "core/records/port_forward_manager.h"

#include <cstdint>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace marivelt {

class HostManager;
class PortForwardManager;

// Creates a port-forwarding rule, or edits one when given its id, and stores it itself;
// the caller runs it with exec() and reloads on Accepted. A save the database refuses
// is shown in the error line and the dialog stays open. An address that is not loopback
// is named in a warning line; saving with it shown lets the rule start on this device.
class RuleEditorDialog : public QDialog {
    Q_OBJECT

public:
    RuleEditorDialog(PortForwardManager& pf_manager, HostManager& host_manager,
                     std::optional<std::int64_t> rule_id = std::nullopt, QWidget* parent = nullptr);

    // The rule the form describes now (id as given, none for a new rule).
    PortForwardRule rule_from_form() const;

    QLineEdit* label_field() const { return _label; }
    QComboBox* host_box() const { return _host; }
    QComboBox* direction_box() const { return _direction; }
    QLineEdit* bind_field() const { return _bind; }
    QSpinBox* local_port_box() const { return _local_port; }
    QLineEdit* remote_host_field() const { return _remote_host; }
    QSpinBox* remote_port_box() const { return _remote_port; }
    QCheckBox* auto_start_box() const { return _auto_start; }
    QPushButton* save_button() const { return _save; }
    QLabel* error_line() const { return _error; }
    QLabel* exposure_warning() const { return _exposure_warning; }

private:
    void load();
    void show_exposure_warning();
    void show_direction();
    // The fields of `edited` that differ from the form as loaded, written onto `current`; false when none does.
    bool apply_changes(const PortForwardRule& edited, PortForwardRule& current) const;
    void save();

    PortForwardManager& _pf_manager;
    HostManager& _host_manager;
    std::optional<std::int64_t> _rule_id;
    // The form as loaded: an edit writes only the fields that differ from it.
    PortForwardRule _shown;

    QLineEdit* _label = nullptr;
    QComboBox* _host = nullptr;
    QComboBox* _direction = nullptr;
    QLineEdit* _bind = nullptr;
    QSpinBox* _local_port = nullptr;
    QLineEdit* _remote_host = nullptr;
    QSpinBox* _remote_port = nullptr;
    QCheckBox* _auto_start = nullptr;
    QPushButton* _save = nullptr;
    QLabel* _error = nullptr;
    QLabel* _exposure_warning = nullptr;
};

}  // namespace marivelt
