#include "ui/vault/hosts/filter_bar.h"

#include "base/constants.h"
#include "core/records/host_manager.h"
#include "ui/vault/hosts/filter_chip.h"
#include "ui/vault/hosts/host_protocols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSet>
#include <QVBoxLayout>

namespace marivelt {

namespace {

QLabel* row_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFixedWidth(56);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: 600; background: transparent;")
                             .arg(Colors::TEXT_MUTED));
    return label;
}

bool same_tags(const std::vector<Tag>& a, const std::vector<Tag>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].name != b[i].name || a[i].color != b[i].color) return false;
    }
    return true;
}

}  // namespace

FilterBar::FilterBar(HostManager& host_manager, QWidget* parent) : QWidget(parent), _host_manager(host_manager) {
    setAttribute(Qt::WA_StyledBackground, true);
    setObjectName(QStringLiteral("FilterBar"));
    setStyleSheet(QStringLiteral("#FilterBar { background: %1; }").arg(Colors::BG_PRIMARY));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 10);
    column->setSpacing(8);

    auto* protocol_row = new QHBoxLayout();
    protocol_row->setSpacing(6);
    protocol_row->addWidget(row_label(QStringLiteral("Protocol"), this));
    for (const QString& protocol : ALL_PROTOCOLS) {
        auto* chip = new FilterChip(protocol.toUpper(), protocol, protocol_color(protocol), this);
        connect(chip, &FilterChip::toggled_signal, this, &FilterBar::filters_changed);
        _protocol_chips.push_back(chip);
        protocol_row->addWidget(chip);
    }
    protocol_row->addStretch();
    column->addLayout(protocol_row);

    _tag_row = new QHBoxLayout();
    _tag_row->setSpacing(6);
    _tags_label = row_label(QStringLiteral("Tags"), this);
    _tags_label->hide();
    _tag_row->addWidget(_tags_label);
    _tag_row->addStretch();
    column->addLayout(_tag_row);
}

QStringList FilterBar::active_protocols() const {
    QStringList active;
    for (const FilterChip* chip : _protocol_chips) {
        if (chip->checked()) active << chip->value();
    }
    return active;
}

std::vector<std::int64_t> FilterBar::active_tag_ids() const {
    std::vector<std::int64_t> active;
    for (const FilterChip* chip : _tag_chips) {
        if (chip->checked()) active.push_back(chip->value().toLongLong());
    }
    return active;
}

bool FilterBar::has_active_filters() const {
    return !active_protocols().isEmpty() || !active_tag_ids().empty();
}

void FilterBar::clear_filters() {
    for (FilterChip* chip : _protocol_chips) chip->set_checked(false);
    for (FilterChip* chip : _tag_chips) chip->set_checked(false);
}

void FilterBar::refresh_tags() {
    _tags_built = false;
    set_tags(_host_manager.list_tags());
}

void FilterBar::set_tags(const std::vector<Tag>& tags) {
    if (_tags_built && same_tags(tags, _shown_tags)) return;
    QSet<QString> on;
    for (FilterChip* chip : _tag_chips) {
        if (chip->checked()) on.insert(chip->value());
        _tag_row->removeWidget(chip);
        chip->deleteLater();
    }
    _tag_chips.clear();
    _tags_label->setVisible(!tags.empty());
    int position = 1;  // right after the label
    for (const Tag& tag : tags) {
        const QString value = QString::number(tag.id.value_or(0));
        auto* chip = new FilterChip(tag.name, value, QColor(tag.color), this);
        chip->set_checked(on.contains(value));
        connect(chip, &FilterChip::toggled_signal, this, &FilterBar::filters_changed);
        _tag_row->insertWidget(position++, chip);
        _tag_chips.push_back(chip);
    }
    _shown_tags = tags;
    _tags_built = true;
}

}  // namespace marivelt
