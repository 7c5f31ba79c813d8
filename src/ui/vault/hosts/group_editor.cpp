/*
 * Shows a form for a new or an existing group and stores it on Save. The constructor fills the
 * widgets from the group and then records what they show; save() creates the group, or reads the
 * stored one again and writes over it just the fields that differ from that record. group_saved is
 * emitted after a successful write and before the dialog is accepted.
 */
#include "ui/vault/hosts/group_editor.h"

#include "base/constants.h"
#include "core/records/host_manager.h"
#include "ui/themes/theme_follower.h"
#include "ui/vault/hosts/color_swatch_row.h"
#include "ui/vault/snippet_dialog_look.h"
#include "ui/vault/vault_slot_guard.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace marivelt {

namespace {

const std::vector<ColorSwatchRow::Swatch> GROUP_COLORS = {
    {QStringLiteral("#e94560"), QStringLiteral("Red")},    {QStringLiteral("#22c55e"), QStringLiteral("Green")},
    {QStringLiteral("#3b82f6"), QStringLiteral("Blue")},   {QStringLiteral("#f59e0b"), QStringLiteral("Yellow")},
    {QStringLiteral("#7c3aed"), QStringLiteral("Purple")}, {QStringLiteral("#ec4899"), QStringLiteral("Pink")},
    {QStringLiteral("#14b8a6"), QStringLiteral("Teal")},   {QStringLiteral("#f97316"), QStringLiteral("Orange")},
};

QLabel* group_field_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    ThemeFollower::set_style_sheet(label, [] {
        return QStringLiteral("color: %1; font-size: 12px; font-weight: 600; background: transparent;")
            .arg(Colors::TEXT_SECONDARY);
    });
    return label;
}

}  // namespace

GroupEditor::GroupEditor(HostManager& host_manager, std::optional<Group> group, QWidget* parent)
    : QDialog(parent), _host_manager(host_manager), _group(group.value_or(Group{})) {
    // A missing id marks a new group, here and in save().
    const bool is_new = !_group.id;
    setWindowTitle(is_new ? QStringLiteral("New Group") : QStringLiteral("Edit Group"));
    // A starting size only: larger fonts grow the dialog rather than cut its content.
    resize(400, 300);
    ThemeFollower::set_style_sheet(this, snippet_dialog_style);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);

    column->addWidget(group_field_label(QStringLiteral("Name"), this));
    _name = new QLineEdit(_group.name, this);
    _name->setPlaceholderText(QStringLiteral("e.g. Production"));
    column->addWidget(_name);

    column->addWidget(group_field_label(QStringLiteral("Parent Group"), this));
    _parent = new QComboBox(this);
    _parent->addItem(QStringLiteral("None"));
    const std::vector<Group> groups = _host_manager.list_groups();
    // The group itself and every group below it would make a loop of parents.
    std::vector<std::int64_t> excluded;
    if (_group.id) {
        excluded = HostManager::descendant_group_ids(groups, *_group.id);
        // With B below A and C below B, editing B offers A but neither B nor C.
        excluded.push_back(*_group.id);
    }
    for (const Group& candidate : groups) {
        if (!candidate.id || std::find(excluded.begin(), excluded.end(), *candidate.id) != excluded.end()) continue;
        _parent->addItem(candidate.name, QVariant::fromValue<qlonglong>(*candidate.id));
        // The entry just added is the last one. A candidate always has an id here, so a group
        // without a parent matches none and "None" stays selected.
        if (_group.parent_id == candidate.id) _parent->setCurrentIndex(_parent->count() - 1);
    }
    column->addWidget(_parent);

    column->addWidget(group_field_label(QStringLiteral("Color"), this));
    _colors = new ColorSwatchRow(GROUP_COLORS, 28, 6, true, this);
    _colors->set_selected(_group.color);
    column->addWidget(_colors);

    column->addStretch();
    auto* save_button = new QPushButton(QStringLiteral("Save"), this);
    save_button->setProperty("cssClass", QStringLiteral("primary"));
    save_button->setDefault(true);
    column->addWidget(save_button);
    connect(save_button, &QPushButton::clicked, this,
            [this] { run_vault_guarded("save a group", [this] { save(); }); });
    // Read back from the widgets rather than from _group, so what the form itself alters does not
    // pass for an edit. A stored name with a trailing blank is shown trimmed, and saving it
    // untouched writes nothing.
    _shown_name = _name->text().trimmed();
    _shown_parent = chosen_parent();
    _shown_color = _colors->selected();
    // Polished first, so the hint counts the style sheet's fonts.
    ensurePolished();
    resize(size().expandedTo(sizeHint()));
}

std::optional<std::int64_t> GroupEditor::chosen_parent() const {
    const QVariant parent = _parent->currentData();
    // "None" was added without data, so its variant is invalid and becomes no parent.
    return parent.isValid() ? std::optional<std::int64_t>(parent.toLongLong()) : std::nullopt;
}

void GroupEditor::save() {
    const QString name = _name->text().trimmed();
    // A blank name stores nothing and leaves the dialog open.
    if (name.isEmpty()) return;
    if (!_group.id) {
        _group.name = name;
        _group.parent_id = chosen_parent();
        _group.color = _colors->selected();
        // If this throws, the signal and accept() are skipped and _group.id stays unset, so the
        // dialog remains open and another Save tries to create again.
        _group.id = _host_manager.create_group(_group);
        emit group_saved();
        accept();
        return;
    }
    // Read again: a sync may have changed or deleted the group while the dialog was open (it
    // runs inside this dialog's event loop). Only what the user changed is written over it.
    std::optional<Group> current;
    for (const Group& stored : _host_manager.list_groups()) {
        // A group deleted in the meantime leaves current empty: it is not created anew, and the
        // dialog just closes without group_saved.
        if (stored.id == _group.id) current = stored;
    }
    bool changed = false;
    // Compares the form now with the form at opening, not with the stored value. If a sync renamed
    // the group while the user changed only the colour, the new name survives and only the colour
    // is replaced.
    const auto take = [&changed](const auto& shown, const auto& now, auto& stored) {
        if (shown == now) return;
        stored = now;
        changed = true;
    };
    if (current) {
        take(_shown_name, name, current->name);
        take(_shown_parent, chosen_parent(), current->parent_id);
        take(_shown_color, _colors->selected(), current->color);
    }
    // Only take sets this flag, and it runs only when current holds a group, so the dereference
    // below is valid.
    if (changed) {
        _host_manager.update_group(*current);
        _group = *current;
        emit group_saved();
    }
    accept();
}

}  // namespace marivelt
