/*
 * Edits one port-forwarding rule, or creates one when no id is given. The constructor builds the
 * form, loads the stored rule into it and then keeps a snapshot of the form in _shown. Saving
 * compares the form with that snapshot and writes just the fields the user changed onto a freshly
 * read rule, so changes made elsewhere in the meantime survive. Changes of bind address or
 * direction refresh the exposure warning, and whether that warning is showing also decides if
 * saving confirms the exposure. The snapshot must therefore be taken after loading and before the
 * user can type.
 */
#include "ui/dialogs/rule_editor_dialog.h"

#include "base/constants.h"
#include "core/records/host_manager.h"
#include "core/records/port_forward_manager.h"
#include "core/tunnels/tunnel_auto_start.h"
#include "ui/dialogs/vault_dialog_common.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "ui/widgets/screen_fit.h"
#include "utils/logger.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace marivelt {

namespace {

const Logger rule_editor_dialog_log("marivelt.ui.dialogs.rule_editor_dialog");

// Used both as the starting text of the bind field and in place of an emptied one.
const QString DEFAULT_BIND = QStringLiteral("127.0.0.1");
constexpr int RULE_EDITOR_WIDTH = 500;
constexpr int RULE_EDITOR_HEIGHT = 520;
constexpr int RULE_EDITOR_SPACING = 16;

// All nine colours are filled in by one arg call, so their order must follow the place numbers: %8
// is the exposure warning, %9 the text of a disabled field. The shared button styles are appended
// afterwards and are not part of that numbering.
QString rule_dialog_style() {
    return QStringLiteral(
               "QDialog { background: %1; }"
               "QLabel#fieldLabel { color: %2; font-size: 12px; font-weight: 600; }"
               "QLabel#error { color: %3; font-size: 12px; }"
               "QLabel#exposureWarning { color: %8; font-size: 12px; }"
               "QCheckBox { color: %4; font-size: 13px; }"
               "QLineEdit, QComboBox, QSpinBox { background: %5; color: %4; border: 1px solid %6;"
               " border-radius: 6px; padding: 8px 12px; font-size: 13px; }"
               "QLineEdit:focus, QComboBox:focus, QSpinBox:focus { border-color: %7; }"
               // Sunk into the dialog's background with a quiet text: a field that takes no input does not
               // look as if it did.
               "QLineEdit:disabled, QComboBox:disabled, QSpinBox:disabled { background: %1; color: %9; }")
               .arg(Colors::BG_PRIMARY, Colors::TEXT_SECONDARY, Colors::DANGER, Colors::TEXT_PRIMARY,
                    Colors::BG_SURFACE, Colors::BORDER, Colors::ACCENT, Colors::WARNING, Colors::TEXT_MUTED) +
           vault_dialog_submit_style() + vault_dialog_outline_button_style(QStringLiteral("cancelBtn"), quiet_text());
}

// A small caption over its control.
QWidget* captioned(const QString& caption, QWidget* control, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* label = new QLabel(caption, box);
    label->setObjectName(QStringLiteral("fieldLabel"));
    column->addWidget(label);
    // Adding to the layout would reparent it too; done here, the control belongs to the box from
    // the start. Callers can thus create their controls without a parent.
    control->setParent(box);
    column->addWidget(control);
    return box;
}

// The range is set before the value, because a spin box starts at 0 to 99 and would cut 8080 down
// to 99. Port 0 cannot be entered.
QSpinBox* port_box(int value) {
    auto* box = new QSpinBox;
    box->setRange(1, 65535);
    box->setValue(value);
    return box;
}

}  // namespace

// An id of 0 counts as no id, so the dialog then opens for a new rule. Everything later asks
// _rule_id alone whether it is editing or creating.
RuleEditorDialog::RuleEditorDialog(PortForwardManager& pf_manager, HostManager& host_manager,
                                   std::optional<std::int64_t> rule_id, QWidget* parent)
    : QDialog(parent),
      _pf_manager(pf_manager),
      _host_manager(host_manager),
      _rule_id(rule_id && *rule_id != 0 ? rule_id : std::nullopt) {
    setWindowTitle(_rule_id ? QStringLiteral("Edit Rule") : QStringLiteral("New Port Forward Rule"));
    // A starting size only: larger fonts grow the dialog rather than cut its content.
    resize(RULE_EDITOR_WIDTH, RULE_EDITOR_HEIGHT);
    setModal(true);
    ThemeFollower::set_style_sheet(this, [] { return rule_dialog_style(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(RULE_EDITOR_SPACING);

    _label = new QLineEdit;
    _label->setPlaceholderText(QStringLiteral("e.g. MySQL tunnel"));
    layout->addWidget(captioned(QStringLiteral("Label"), _label, this));

    _host = new QComboBox;
    // A failure here is logged and leaves the list empty; the dialog still opens, but save refuses
    // while there is no host to choose.
    try {
        for (const Host& host : _host_manager.list_hosts()) {
            if (!host.id) continue;
            // A host without a label is listed by its address, so its entry is blank only if it
            // has neither.
            const QString text = host.label.isEmpty() ? host.address.value_or(QString()) : host.label;
            _host->addItem(text, QVariant::fromValue(static_cast<qlonglong>(*host.id)));
        }
    } catch (const std::exception& failure) {
        rule_editor_dialog_log.exception(failure, "Cannot list the hosts");
    }
    _direction = new QComboBox;
    // These texts are not just captions: rule_from_form stores the current one as the rule's
    // direction, and load looks the stored direction up among them. Rewording one would change
    // what is saved.
    _direction->addItems({QStringLiteral("local"), QStringLiteral("remote"), QStringLiteral("dynamic")});
    auto* host_row = new QHBoxLayout;
    host_row->setSpacing(12);
    host_row->addWidget(captioned(QStringLiteral("Host"), _host, this), 2);
    host_row->addWidget(captioned(QStringLiteral("Direction"), _direction, this), 1);
    layout->addLayout(host_row);

    _bind = new QLineEdit(DEFAULT_BIND);
    layout->addWidget(captioned(QStringLiteral("Bind Address"), _bind, this));
    _exposure_warning = new QLabel(this);
    _exposure_warning->setObjectName(QStringLiteral("exposureWarning"));
    // The message contains the bind address as typed or loaded, so it is shown as plain text and
    // markup in it is not interpreted.
    _exposure_warning->setTextFormat(Qt::PlainText);
    _exposure_warning->setWordWrap(true);
    _exposure_warning->hide();
    layout->addWidget(_exposure_warning);
    _local_port = port_box(8080);
    layout->addWidget(captioned(QStringLiteral("Local Port"), _local_port, this));

    _remote_host = new QLineEdit(QStringLiteral("localhost"));
    _remote_port = port_box(3306);
    auto* remote_row = new QHBoxLayout;
    remote_row->setSpacing(12);
    remote_row->addWidget(captioned(QStringLiteral("Remote Host"), _remote_host, this), 2);
    remote_row->addWidget(captioned(QStringLiteral("Remote Port"), _remote_port, this), 1);
    layout->addLayout(remote_row);

    layout->addSpacing(4);
    _auto_start = new QCheckBox(QStringLiteral("Auto-start when connected"), this);
    _auto_start->setChecked(true);
    layout->addWidget(_auto_start);

    _error = add_error_line(layout, this, true);

    auto* cancel = secondary_button(QStringLiteral("Cancel"), QStringLiteral("cancelBtn"), this);
    _save = submit_button(QStringLiteral("Save"), this);
    add_button_row(layout, {cancel, _save});
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_save, &QPushButton::clicked, this, [this] { save(); });
    // Taller than a 1280 × 720 screen at 150 %: there it scrolls.
    ScreenFit::scroll_when_short(*this);

    // The order matters from here on. Loading comes first, so that _shown holds the rule as the
    // form displays it, not the defaults. The signals are connected after that, so filling the
    // fields does not run the handlers once per field; the two direct calls then bring the warning
    // and the target fields up to date once.
    load();
    _shown = rule_from_form();
    connect(_bind, &QLineEdit::textChanged, this, &RuleEditorDialog::show_exposure_warning);
    connect(_direction, &QComboBox::currentTextChanged, this, &RuleEditorDialog::show_exposure_warning);
    connect(_direction, &QComboBox::currentTextChanged, this, &RuleEditorDialog::show_direction);
    show_exposure_warning();
    show_direction();
}

void RuleEditorDialog::show_direction() {
    // A dynamic (SOCKS) rule picks its target per connection: a remote host and port mean nothing to it.
    const bool has_target = _direction->currentText() != QStringLiteral("dynamic");
    // Disabled but not cleared: the values come back if the user returns to another direction, and
    // rule_from_form still reads them.
    _remote_host->setEnabled(has_target);
    _remote_port->setEnabled(has_target);
}

void RuleEditorDialog::show_exposure_warning() {
    const PortForwardRule rule = rule_from_form();
    const bool exposed = !TunnelAutoStart::is_loopback(rule.bind_address);
    if (exposed) {
        _exposure_warning->setText(
            rule.direction == QLatin1String("remote")
                ? QStringLiteral("%1 is not a loopback address: the server reaches it through this computer.")
                      .arg(rule.bind_address)
                : QStringLiteral("%1 is not a loopback address: other machines on the network can use this tunnel.")
                      .arg(rule.bind_address));
    }
    _exposure_warning->setVisible(exposed);
    // The dialog grows by the line, so the form keeps its room; polished first, so the
    // hint counts the style sheet's fonts.
    ensurePolished();
    ScreenFit::refit_scroll(*this);
    // Grows only, in each dimension separately. At 500 × 520 with a hint of 480 × 560 the result
    // is 500 × 560; when the warning goes away again the dialog keeps that height and does not
    // jump.
    resize(size().expandedTo(sizeHint()));
}

// Fills the form from the stored rule. For a new rule, a failed read or a rule that no longer
// exists, the defaults set by the constructor stay.
void RuleEditorDialog::load() {
    if (!_rule_id) return;
    std::optional<PortForwardRule> rule;
    try {
        rule = _pf_manager.get_rule(*_rule_id);
    } catch (const std::exception& failure) {
        rule_editor_dialog_log.exception(failure, "Cannot load rule %lld", static_cast<long long>(*_rule_id));
    }
    if (!rule) return;
    _label->setText(rule->label);
    // A host that is not in the list leaves the first entry selected. _shown then records that
    // entry too, so saving without touching the field does not move the rule to another host. The
    // same holds for an unknown direction below.
    const int host_index = _host->findData(QVariant::fromValue(static_cast<qlonglong>(rule->host_id)));
    if (host_index >= 0) _host->setCurrentIndex(host_index);
    const int direction_index = _direction->findText(rule->direction);
    if (direction_index >= 0) _direction->setCurrentIndex(direction_index);
    _bind->setText(rule->bind_address);
    _local_port->setValue(rule->local_port);  // held to 1..65535 by the box
    _remote_host->setText(rule->remote_host);
    // A missing or zero remote port keeps the default of 3306 on screen; as _shown holds the same
    // number, it is not written unless the user changes it.
    if (rule->remote_port && *rule->remote_port != 0) _remote_port->setValue(*rule->remote_port);
    _auto_start->setChecked(rule->auto_start);
}

// Turns the form into a rule. It serves as the snapshot, as the input of the warning and as what
// is saved, so all three see the same trimmed texts and the same default address.
PortForwardRule RuleEditorDialog::rule_from_form() const {
    PortForwardRule rule;
    rule.id = _rule_id;
    // 0 stands for no host at all; save stops before such a rule is written.
    rule.host_id = _host->count() > 0 ? _host->currentData().toLongLong() : 0;
    rule.label = _label->text().trimmed();
    rule.direction = _direction->currentText();
    rule.bind_address = _bind->text().trimmed();
    if (rule.bind_address.isEmpty()) rule.bind_address = DEFAULT_BIND;
    rule.local_port = _local_port->value();
    rule.remote_host = _remote_host->text().trimmed();
    rule.remote_port = _remote_port->value();
    rule.auto_start = _auto_start->isChecked();
    return rule;
}

// Copies onto `current` the fields in which the form differs from _shown, and tells whether there
// were any. Say the form opened with port 8080, the user sets 9090 and a sync meanwhile renames
// the rule: the port becomes 9090, the label equals its snapshot and so the new name stays. A new
// field in the form needs its own line here, or edits to it are lost.
bool RuleEditorDialog::apply_changes(const PortForwardRule& edited, PortForwardRule& current) const {
    bool changed = false;
    // The comparison is between what was shown and what is shown now, never with the stored value,
    // which may have moved on by itself or been adjusted to fit its control.
    const auto take = [&changed](const auto& shown, const auto& now, auto& stored) {
        if (shown == now) return;
        stored = now;
        changed = true;
    };
    take(_shown.host_id, edited.host_id, current.host_id);
    take(_shown.label, edited.label, current.label);
    take(_shown.direction, edited.direction, current.direction);
    take(_shown.bind_address, edited.bind_address, current.bind_address);
    take(_shown.local_port, edited.local_port, current.local_port);
    take(_shown.remote_host, edited.remote_host, current.remote_host);
    take(_shown.remote_port, edited.remote_port, current.remote_port);
    take(_shown.auto_start, edited.auto_start, current.auto_start);
    return changed;
}

void RuleEditorDialog::save() {
    const PortForwardRule rule = rule_from_form();
    if (_host->count() == 0) {
        // The rule would name host 0, which the database refuses.
        show_vault_error(_error, QStringLiteral("Add a host to the vault first."));
        return;
    }
    // The id is known only after the rule is written, so the exposure is confirmed last and needs
    // saved_id. That stays empty when the edited rule has been deleted meanwhile; nothing is then
    // written and the rule is not created anew.
    try {
        std::optional<std::int64_t> saved_id;
        if (_rule_id) {
            // Read again: a sync may have changed or deleted the rule while the dialog was open
            // (it runs inside this dialog's event loop). Only what the user changed is written.
            std::optional<PortForwardRule> current = _pf_manager.get_rule(*_rule_id);
            if (current && apply_changes(rule, *current)) _pf_manager.update_rule(*current);
            if (current) saved_id = _rule_id;
        } else {
            saved_id = _pf_manager.create_rule(rule);
        }
        // The warning naming the address was on screen as the user saved: the rule may start on this device.
        if (saved_id && !_exposure_warning->isHidden()) _pf_manager.confirm_exposure(*saved_id, rule.bind_address);
    } catch (const std::exception& failure) {
        // The dialog stays open with the input intact, so the user can correct it and save again.
        rule_editor_dialog_log.exception(failure, "Cannot save the port-forwarding rule");
        show_vault_error(_error, error_message_or_kind(failure));
        return;
    }
    accept();
}

}  // namespace marivelt
