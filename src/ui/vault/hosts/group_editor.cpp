#include "ui/vault/hosts/group_editor.h"

#include "base/constants.h"
#include "core/records/host_manager.h"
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
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; font-weight: 600; background: transparent;")
                             .arg(Colors::TEXT_SECONDARY));
    return label;
}

}  // namespace

GroupEditor::GroupEditor(HostManager& host_manager, std::optional<Group> group, QWidget* parent)
    : QDialog(parent), _host_manager(host_manager), _group(group.value_or(Group{})) {
    const bool is_new = !_group.id;
    setWindowTitle(is_new ? QStringLiteral("New Group") : QStringLiteral("Edit Group"));
    setFixedSize(400, 300);
    setStyleSheet(snippet_dialog_style());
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
        excluded.push_back(*_group.id);
    }
    for (const Group& candidate : groups) {
        if (!candidate.id || std::find(excluded.begin(), excluded.end(), *candidate.id) != excluded.end()) continue;
        _parent->addItem(candidate.name, QVariant::fromValue<qlonglong>(*candidate.id));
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
}

void GroupEditor::save() {
    const QString name = _name->text().trimmed();
    if (name.isEmpty()) return;
    _group.name = name;
    const QVariant parent = _parent->currentData();
    _group.parent_id = parent.isValid() ? std::optional<std::int64_t>(parent.toLongLong()) : std::nullopt;
    _group.color = _colors->selected();
    if (_group.id) {
        _host_manager.update_group(_group);
    } else {
        _group.id = _host_manager.create_group(_group);
    }
    emit group_saved();
    accept();
}

}  // namespace marivelt
