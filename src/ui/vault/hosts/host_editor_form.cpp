/*
 * Builds the widgets of the host form and translates between them and a Host in both directions.
 * show_host fills the widgets from a host, and apply copies back just the fields it is asked for,
 * so values the user did not touch are not rewritten by a rounding or default in a widget. In
 * between, each watched widget reports its HostField through field_changed unless _silent is set.
 * The form reads and writes no storage itself: its owner fills the identity and group lists,
 * handles tags and identity, and decides when to save.
 */
#include "ui/vault/hosts/host_editor_form.h"

#include "base/constants.h"
#include "ui/themes/theme_follower.h"
#include "ui/vault/hosts/color_swatch_row.h"
#include "ui/widgets/scroll_guard.h"
#include "ui/widgets/tag_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace marivelt {

namespace {

// The entries double as stored values: apply writes the chosen text into the host as it stands, so
// renaming one changes what is saved.
const QStringList PROTOCOLS = {QStringLiteral("ssh"), QStringLiteral("rdp"), QStringLiteral("vnc"),
                               QStringLiteral("telnet"), QStringLiteral("serial")};
// Stored as the text shown, like the protocols. A host with another resolution gets an extra entry
// from select_or_add.
const QStringList RESOLUTIONS = {QStringLiteral("1920x1080"), QStringLiteral("1680x1050"), QStringLiteral("1440x900"),
                                 QStringLiteral("1366x768"),  QStringLiteral("1280x1024"), QStringLiteral("1280x720"),
                                 QStringLiteral("1024x768"),  QStringLiteral("dynamic")};
// Kept as text for the box; apply turns the chosen entry back into a number.
const QStringList COLOR_DEPTHS = {QStringLiteral("32"), QStringLiteral("24"), QStringLiteral("16"),
                                  QStringLiteral("15")};
const std::vector<ColorSwatchRow::Swatch> HOST_COLORS = {
    {QStringLiteral("#e94560"), {}}, {QStringLiteral("#22c55e"), {}}, {QStringLiteral("#3b82f6"), {}},
    {QStringLiteral("#f59e0b"), {}}, {QStringLiteral("#7c3aed"), {}}, {QStringLiteral("#ec4899"), {}},
};

// The style is given as a function, not as a finished string, so the colour is looked up each time
// the function is called.
QLabel* host_field_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    ThemeFollower::set_style_sheet(label, [] {
        return QStringLiteral("color: %1; font-size: 12px; font-weight: 600; margin-bottom: 2px;")
            .arg(Colors::TEXT_SECONDARY);
    });
    return label;
}

QLabel* heading(const QString& text, int size, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    ThemeFollower::set_style_sheet(
        label, [size] { return QStringLiteral("font-size: %1px; font-weight: 600; margin-top: 8px;").arg(size); });
    return label;
}

// An emptied field is stored as no value. show_host does the reverse and shows no value as empty
// text, so the two agree on a round trip.
std::optional<QString> text_or_null(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Selects `value` in a fixed list; a value the list lacks is added as an extra entry so
// that a save keeps it.
void select_or_add(QComboBox* box, const QStringList& standard, const QString& value) {
    // Clearing first also drops an extra entry added for an earlier host. With "800x600", which
    // the eight standard resolutions lack, the box gets a ninth entry and selects index 8.
    box->clear();
    box->addItems(standard);
    if (!standard.contains(value) && !value.isEmpty()) box->addItem(value);
    const int index = box->findText(value);
    // An empty value is not found and shows the first entry. That is display alone: the host keeps
    // its missing value until the user picks something.
    box->setCurrentIndex(index < 0 ? 0 : index);
}

}  // namespace

// Gives direct access to the port that belongs to a protocol, for reading and for assignment; the
// reference lives as long as the host. Each protocol has its own port, so setting the rdp one
// leaves the ssh one as it was. Whatever is not vnc, rdp or telnet ends at ssh_port, serial
// included, so callers that write must rule out serial first.
std::optional<int>& host_port_field(Host& host, const QString& protocol) {
    if (protocol == QLatin1String("vnc")) return host.vnc_port;
    if (protocol == QLatin1String("rdp")) return host.rdp_port;
    if (protocol == QLatin1String("telnet")) return host.telnet_port;
    return host.ssh_port;
}

// Serial gives 0, meaning no port, and an unknown protocol is treated like ssh with 22.
int default_port(const QString& protocol) {
    if (protocol == QLatin1String("rdp")) return 3389;
    if (protocol == QLatin1String("vnc")) return 5900;
    if (protocol == QLatin1String("telnet")) return 23;
    if (protocol == QLatin1String("serial")) return 0;
    return 22;
}

HostEditorForm::HostEditorForm(QWidget* parent) : QWidget(parent) {
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(20, 16, 20, 16);
    _column->setSpacing(12);
    build_common();
}

// Ties one widget signal to one HostField. The field is captured by value, and the signal's own
// arguments are dropped, because apply reads the widget later.
template <typename Widget, typename Signal>
void HostEditorForm::watch(Widget* widget, Signal signal, HostField field) {
    connect(widget, signal, this, [this, field] { report(field); });
}

// The one gate for change reports. Slots connected straight to a widget are not held back by
// _silent, which is why the drive paths still follow their checkbox while a host is being shown.
void HostEditorForm::report(HostField field) {
    if (!_silent) emit field_changed(field);
}

// Lays the form out from top to bottom in the order of the calls. The protocol sections have to be
// built before the scroll guard and show_protocol_section at the end, since both use widgets
// created there.
void HostEditorForm::build_common() {
    auto* top = new QHBoxLayout();
    auto* title = new QLabel(QStringLiteral("Edit Host"), this);
    ThemeFollower::set_style_sheet(title, [] {
        return QStringLiteral("font-size: 18px; font-weight: 700; color: %1;").arg(Colors::TEXT_PRIMARY);
    });
    _indicator = new QLabel(this);
    ThemeFollower::set_style_sheet(_indicator, [] { return QStringLiteral("font-size: 11px;"); });
    top->addWidget(title);
    top->addStretch();
    top->addWidget(_indicator);
    _column->addLayout(top);

    auto add = [this](const QString& caption, QWidget* widget) {
        _column->addWidget(host_field_label(caption, this));
        _column->addWidget(widget);
    };
    _label = new QLineEdit(this);
    _label->setPlaceholderText(QStringLiteral("e.g. web-server-1"));
    add(QStringLiteral("Label"), _label);
    _address = new QLineEdit(this);
    _address->setPlaceholderText(QStringLiteral("IP or hostname"));
    add(QStringLiteral("Address"), _address);
    _protocol = new QComboBox(this);
    _protocol->addItems(PROTOCOLS);
    add(QStringLiteral("Protocol"), _protocol);
    _port = new QSpinBox(this);
    // The box cannot hold 0, so a port written from it lies between 1 and 65535.
    _port->setRange(1, 65535);
    _port->setValue(22);
    add(QStringLiteral("Port"), _port);
    // Left empty and not watched: the owner fills this box and listens to it directly, because one
    // of its entries opens a dialog instead of being a value.
    _identity = new QComboBox(this);
    add(QStringLiteral("Identity"), _identity);
    _group = new QComboBox(this);
    // This entry has no data, which apply reads as no group.
    _group->addItem(QStringLiteral("No group"));
    add(QStringLiteral("Group"), _group);
    _tags = new TagSelector(this);
    add(QStringLiteral("Tags"), _tags);

    _ssh_section = build_ssh_section();
    _rdp_section = build_rdp_section();
    _vnc_section = build_vnc_section();
    _column->addWidget(_ssh_section);
    _column->addWidget(_rdp_section);
    _column->addWidget(_vnc_section);

    _notes = new QPlainTextEdit(this);
    _notes->setMaximumHeight(80);
    _notes->setPlaceholderText(QStringLiteral("Optional notes…"));
    // Tab moves on to the next field, so the form can be walked with the keyboard; notes need no tab stops.
    _notes->setTabChangesFocus(true);
    add(QStringLiteral("Notes"), _notes);
    _colors = new ColorSwatchRow(HOST_COLORS, 24, 12, false, this);
    add(QStringLiteral("Color"), _colors);
    _column->addStretch();

    auto* buttons = new QHBoxLayout();
    _connect = new QPushButton(QStringLiteral("Connect"), this);
    _connect->setProperty("cssClass", QStringLiteral("primary"));
    _delete = new QPushButton(QStringLiteral("Delete"), this);
    _delete->setProperty("cssClass", QStringLiteral("danger"));
    buttons->addWidget(_connect);
    buttons->addStretch();
    buttons->addWidget(_delete);
    _column->addLayout(buttons);

    // textEdited fires for typing but not for setText. The signals of the boxes, checkboxes and
    // notes below also fire when the program sets a value, so for those show_host depends on
    // _silent.
    watch(_label, &QLineEdit::textEdited, HostField::LABEL);
    watch(_address, &QLineEdit::textEdited, HostField::ADDRESS);
    watch(_protocol, &QComboBox::currentTextChanged, HostField::PROTOCOL);
    watch(_port, &QSpinBox::valueChanged, HostField::PORT);
    watch(_group, &QComboBox::currentIndexChanged, HostField::GROUP);
    watch(_notes, &QPlainTextEdit::textChanged, HostField::NOTES);
    connect(_colors, &ColorSwatchRow::color_chosen, this, [this] { report(HostField::COLOR); });
    install_scroll_guard({_protocol, _port, _identity, _group, _keep_alive, _resolution, _color_depth});
    // Matches the protocol box, whose first entry is ssh.
    show_protocol_section(QStringLiteral("ssh"));
}

// Returns the section as one widget, so that show_protocol_section can show or hide all of it at
// once. The starting values are set before the watches are connected.
QWidget* HostEditorForm::build_ssh_section() {
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(heading(QStringLiteral("SSH Options"), 14, section));
    column->addWidget(host_field_label(QStringLiteral("Keep Alive"), section));
    _keep_alive = new QSpinBox(section);
    // From 0 to 3600 seconds. show_host uses 0 for a host without a keep-alive value.
    _keep_alive->setRange(0, 3600);
    _keep_alive->setSuffix(QStringLiteral(" sec"));
    _keep_alive->setValue(60);
    column->addWidget(_keep_alive);
    _agent = new QCheckBox(QStringLiteral("Enable SSH Agent Forwarding"), section);
    _compression = new QCheckBox(QStringLiteral("Enable Compression"), section);
    column->addWidget(_agent);
    column->addWidget(_compression);
    watch(_keep_alive, &QSpinBox::valueChanged, HostField::KEEP_ALIVE);
    watch(_agent, &QCheckBox::toggled, HostField::AGENT_FORWARDING);
    watch(_compression, &QCheckBox::toggled, HostField::COMPRESSION);
    return section;
}

// Built like the ssh section, with its own `add` because captions and fields here belong to the
// section and its column, not to the form's.
QWidget* HostEditorForm::build_rdp_section() {
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto add = [&](const QString& caption, QWidget* widget) {
        column->addWidget(host_field_label(caption, section));
        column->addWidget(widget);
    };
    column->addWidget(heading(QStringLiteral("RDP Options"), 14, section));
    _rdp_username = new QLineEdit(section);
    _rdp_username->setPlaceholderText(QStringLiteral("RDP username (or use Identity)"));
    add(QStringLiteral("RDP Username"), _rdp_username);
    _rdp_domain = new QLineEdit(section);
    _rdp_domain->setPlaceholderText(QStringLiteral("e.g. CORP"));
    add(QStringLiteral("Domain"), _rdp_domain);
    _resolution = new QComboBox(section);
    _resolution->addItems(RESOLUTIONS);
    add(QStringLiteral("Resolution"), _resolution);
    _color_depth = new QComboBox(section);
    _color_depth->addItems(COLOR_DEPTHS);
    add(QStringLiteral("Color Depth"), _color_depth);
    _audio = new QCheckBox(QStringLiteral("Enable Audio Redirection"), section);
    _rdp_clipboard = new QCheckBox(QStringLiteral("Enable Clipboard Sharing"), section);
    _rdp_clipboard->setChecked(true);
    column->addWidget(_audio);
    column->addWidget(_rdp_clipboard);
    column->addWidget(heading(QStringLiteral("Local Resources"), 13, section));
    _smartcard = new QCheckBox(QStringLiteral("Smart cards (e.g. electronic signature)"), section);
    _drives = new QCheckBox(QStringLiteral("Local drives / folders"), section);
    column->addWidget(_smartcard);
    column->addWidget(_drives);
    _drive_paths_label = host_field_label(QStringLiteral("Drive paths"), section);
    _drive_paths = new QLineEdit(section);
    _drive_paths->setPlaceholderText(
        QStringLiteral("Paths separated by ;  e.g. C:\\;D:\\Projects   (empty = home folder)"));
    column->addWidget(_drive_paths_label);
    column->addWidget(_drive_paths);
    _printers = new QCheckBox(QStringLiteral("Local printers"), section);
    column->addWidget(_printers);
    column->addWidget(heading(QStringLiteral("Display"), 13, section));
    _multimon = new QCheckBox(QStringLiteral("Span across all monitors"), section);
    column->addWidget(_multimon);
    // The checkbox starts unchecked and has sent no signal yet, so the path field is disabled here
    // by hand.
    update_drive_paths_enabled();

    watch(_rdp_username, &QLineEdit::textEdited, HostField::RDP_USERNAME);
    watch(_rdp_domain, &QLineEdit::textEdited, HostField::RDP_DOMAIN);
    watch(_resolution, &QComboBox::currentIndexChanged, HostField::RDP_RESOLUTION);
    watch(_color_depth, &QComboBox::currentIndexChanged, HostField::RDP_COLOR_DEPTH);
    watch(_audio, &QCheckBox::toggled, HostField::RDP_AUDIO);
    watch(_rdp_clipboard, &QCheckBox::toggled, HostField::RDP_CLIPBOARD);
    watch(_smartcard, &QCheckBox::toggled, HostField::RDP_SMARTCARD);
    watch(_drives, &QCheckBox::toggled, HostField::RDP_DRIVES);
    watch(_drive_paths, &QLineEdit::textEdited, HostField::RDP_DRIVE_PATHS);
    watch(_printers, &QCheckBox::toggled, HostField::RDP_PRINTERS);
    watch(_multimon, &QCheckBox::toggled, HostField::RDP_MULTIMON);
    // Separate from the watch above: that one goes through report and falls silent while a host is
    // shown, but the path field must follow the checkbox then too.
    connect(_drives, &QCheckBox::toggled, this, [this] { update_drive_paths_enabled(); });
    return section;
}

// This clipboard checkbox has the same caption as the RDP one but a field of its own, so changing
// one leaves the other as stored.
QWidget* HostEditorForm::build_vnc_section() {
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(heading(QStringLiteral("VNC Options"), 14, section));
    _vnc_clipboard = new QCheckBox(QStringLiteral("Enable Clipboard Sharing"), section);
    _vnc_clipboard->setChecked(true);
    column->addWidget(_vnc_clipboard);
    watch(_vnc_clipboard, &QCheckBox::toggled, HostField::VNC_CLIPBOARD);
    return section;
}

// Disabling keeps the text, so paths already entered are there again when the drives are switched
// back on.
void HostEditorForm::update_drive_paths_enabled() {
    _drive_paths->setEnabled(_drives->isChecked());
    _drive_paths_label->setEnabled(_drives->isChecked());
}

// At most one section is visible. Telnet and serial have no section, so all three are hidden for
// them.
void HostEditorForm::show_protocol_section(const QString& protocol) {
    _ssh_section->setVisible(protocol == QLatin1String("ssh"));
    _rdp_section->setVisible(protocol == QLatin1String("rdp"));
    _vnc_section->setVisible(protocol == QLatin1String("vnc"));
    // A serial line has no port: the box keeps what it shows and the save leaves it.
    _port->setEnabled(protocol != QLatin1String("serial"));
}

// Fills the form without reporting changes. The earlier silence is restored at the end, not simply
// switched off, because the caller may have silenced the form for longer and still have lists to
// fill.
void HostEditorForm::show_host(const Host& host) {
    const bool was_silent = _silent;
    _silent = true;
    // Texts only change when they differ, so a reload keeps the cursor of a field in use.
    auto set_text = [](QLineEdit* edit, const QString& text) {
        if (edit->text() != text) edit->setText(text);
    };
    set_text(_label, host.label);
    set_text(_address, host.address.value_or(QString()));
    _protocol->setCurrentText(host.protocol);
    // host_port_field needs a host it may change, and this one is const, so the port is read
    // through a copy.
    Host copy = host;
    // A host without a stored port shows the default, such as 23 for telnet. A serial host without
    // an ssh port yields 0, which the box raises to 1; apply writes no port for serial, so that 1
    // is not stored.
    _port->setValue(host_port_field(copy, host.protocol).value_or(default_port(host.protocol)));
    _keep_alive->setValue(host.ssh_keep_alive.value_or(0));
    _agent->setChecked(host.ssh_agent_forwarding);
    _compression->setChecked(host.ssh_compression);
    set_text(_rdp_username, host.rdp_username.value_or(QString()));
    set_text(_rdp_domain, host.rdp_domain.value_or(QString()));
    select_or_add(_resolution, RESOLUTIONS, host.rdp_resolution.value_or(QString()));
    select_or_add(_color_depth, COLOR_DEPTHS,
                  host.rdp_color_depth ? QString::number(*host.rdp_color_depth) : QString());
    _audio->setChecked(host.rdp_audio);
    _rdp_clipboard->setChecked(host.rdp_clipboard);
    _smartcard->setChecked(host.rdp_smartcard);
    _drives->setChecked(host.rdp_drives_enabled);
    set_text(_drive_paths, host.rdp_drive_mapping.value_or(QString()));
    _printers->setChecked(host.rdp_printers);
    _multimon->setChecked(host.rdp_multimon);
    _vnc_clipboard->setChecked(host.vnc_clipboard);
    // setPlainText also discards the undo history, so equal notes are left alone.
    if (_notes->toPlainText() != host.notes.value_or(QString())) _notes->setPlainText(host.notes.value_or(QString()));
    _colors->set_selected(host.color_label);
    QList<TagEntry> tags;
    for (const Tag& tag : host.tags) tags.append({static_cast<int>(tag.id.value_or(0)), tag.name, tag.color});
    _tags->set_tags(tags);
    // toggled fires just when the state flips. The explicit call sets the path field right even if
    // the checkbox already had this state.
    update_drive_paths_enabled();
    // Nothing in the form connects the protocol box to its sections, so the right one is shown
    // here; later switches by the user are handled by the owner.
    show_protocol_section(host.protocol);
    _silent = was_silent;
}

// Copies the named fields onto `host` and leaves the rest as passed in, so the caller can hand
// over a freshly read host. Label and address are stored as typed, even when empty; the optional
// texts further down become no value instead.
void HostEditorForm::apply(const HostFieldSet& fields, Host& host) const {
    auto has = [&](HostField field) { return fields.count(field) > 0; };
    if (has(HostField::LABEL)) host.label = _label->text();
    if (has(HostField::ADDRESS)) host.address = _address->text();
    const QString protocol = _protocol->currentText();
    if (has(HostField::PROTOCOL)) host.protocol = protocol;
    // A new protocol brings its port along, because the number then belongs to another member.
    // Switching ssh on 22 to rdp with 3389 in the box sets rdp_port to 3389 and leaves ssh_port at
    // 22. For serial no port is touched.
    if ((has(HostField::PROTOCOL) || has(HostField::PORT)) && protocol != QLatin1String("serial"))
        host_port_field(host, protocol) = _port->value();
    if (has(HostField::KEEP_ALIVE)) host.ssh_keep_alive = _keep_alive->value();
    if (has(HostField::AGENT_FORWARDING)) host.ssh_agent_forwarding = _agent->isChecked();
    if (has(HostField::COMPRESSION)) host.ssh_compression = _compression->isChecked();
    if (has(HostField::RDP_USERNAME)) host.rdp_username = text_or_null(_rdp_username->text());
    if (has(HostField::RDP_DOMAIN)) host.rdp_domain = text_or_null(_rdp_domain->text());
    if (has(HostField::RDP_RESOLUTION)) host.rdp_resolution = _resolution->currentText();
    if (has(HostField::RDP_COLOR_DEPTH)) {
        bool number = false;
        const int depth = _color_depth->currentText().toInt(&number);
        // Text that is not a number leaves the stored depth unchanged.
        if (number) host.rdp_color_depth = depth;
    }
    if (has(HostField::RDP_AUDIO)) host.rdp_audio = _audio->isChecked();
    if (has(HostField::RDP_CLIPBOARD)) host.rdp_clipboard = _rdp_clipboard->isChecked();
    if (has(HostField::RDP_SMARTCARD)) host.rdp_smartcard = _smartcard->isChecked();
    if (has(HostField::RDP_DRIVES)) host.rdp_drives_enabled = _drives->isChecked();
    if (has(HostField::RDP_DRIVE_PATHS)) host.rdp_drive_mapping = text_or_null(_drive_paths->text());
    if (has(HostField::RDP_PRINTERS)) host.rdp_printers = _printers->isChecked();
    if (has(HostField::RDP_MULTIMON)) host.rdp_multimon = _multimon->isChecked();
    if (has(HostField::VNC_CLIPBOARD)) host.vnc_clipboard = _vnc_clipboard->isChecked();
    if (has(HostField::NOTES)) host.notes = text_or_null(_notes->toPlainText());
    if (has(HostField::GROUP)) {
        const QVariant group = _group->currentData();
        // The group entries hold their id as data; "No group" holds none, so choosing it clears
        // the host's group.
        host.group_id = group.isValid() ? std::optional<std::int64_t>(group.toLongLong()) : std::nullopt;
    }
    // With no swatch selected the stored colour stays, so this path can change a colour but not
    // remove it.
    if (has(HostField::COLOR) && _colors->selected()) host.color_label = _colors->selected();
    // The identity is applied by the owner, which knows the create entry.
}

}  // namespace marivelt
