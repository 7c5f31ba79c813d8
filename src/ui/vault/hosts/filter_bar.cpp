/*
 * Builds a protocol row and a tag row of on/off chips and tells which are on. The protocol chips
 * are made once in the constructor, while set_tags replaces the tag chips, fed by refresh_tags or
 * by a caller that already has the tags. The on state lives only in the chips: a click is passed
 * on as filters_changed, and active_protocols and active_tag_ids read the chips when asked. The
 * height of the tag area is worked out again after each rebuild and whenever the viewport is
 * resized.
 */
#include "ui/vault/hosts/filter_bar.h"

#include "base/constants.h"
#include "core/records/host_manager.h"
#include "ui/themes/theme_follower.h"
#include "ui/vault/hosts/filter_chip.h"
#include "ui/vault/hosts/flow_layout.h"
#include "ui/vault/hosts/host_protocols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

namespace marivelt {

namespace {

constexpr int FILTER_BAR_CHIP_GAP = 6;
// Tag chips beyond this many lines scroll.
constexpr int FILTER_BAR_TAG_LINES = 3;

QLabel* row_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // The same fixed width for both labels makes the chips of the two rows start at the same x.
    label->setFixedWidth(56);
    ThemeFollower::set_style_sheet(label, [] {
        return QStringLiteral("color: %1; font-size: 11px; font-weight: 600; background: transparent;")
            .arg(Colors::TEXT_MUTED);
    });
    return label;
}

// Order counts too: the same tags in another sequence are a difference, so the chips get rebuilt
// in the new order.
bool same_tags(const std::vector<Tag>& a, const std::vector<Tag>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].name != b[i].name || a[i].color != b[i].color) return false;
    }
    return true;
}

}  // namespace

FilterBar::FilterBar(HostManager& host_manager, QWidget* parent) : QWidget(parent), _host_manager(host_manager) {
    // A plain QWidget subclass paints a style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground, true);
    setObjectName(QStringLiteral("FilterBar"));
    ThemeFollower::set_style_sheet(
        this, [] { return QStringLiteral("#FilterBar { background: %1; }").arg(Colors::BG_PRIMARY); });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 10);
    column->setSpacing(8);

    auto* protocol_row = new QHBoxLayout();
    protocol_row->setSpacing(6);
    protocol_row->addWidget(row_label(QStringLiteral("Protocol"), this));
    for (const QString& protocol : ALL_PROTOCOLS) {
        auto* chip = new FilterChip(protocol.toUpper(), protocol, protocol_color(protocol), this);
        // The chip's value and state are dropped on the way: listeners ask active_protocols and
        // active_tag_ids instead.
        connect(chip, &FilterChip::toggled_signal, this, &FilterBar::filters_changed);
        _protocol_chips.push_back(chip);
        protocol_row->addWidget(chip);
    }
    protocol_row->addStretch();
    column->addLayout(protocol_row);

    // Many tags take more lines of chips, never more width: the chips keep their size and the
    // window is not pushed wider.
    auto* tag_row = new QHBoxLayout();
    tag_row->setSpacing(6);
    _tags_label = row_label(QStringLiteral("Tags"), this);
    _tags_label->hide();
    tag_row->addWidget(_tags_label, 0, Qt::AlignTop);
    // Past a few lines they scroll, so the hosts below keep their room.
    _tag_scroll = new QScrollArea(this);
    _tag_scroll->setFrameShape(QFrame::NoFrame);
    // Lets the chip area take the viewport's width, which is the width the flow layout wraps at.
    _tag_scroll->setWidgetResizable(true);
    _tag_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _tag_scroll->setObjectName(QStringLiteral("TagChipScroll"));
    _tag_scroll->setStyleSheet(QStringLiteral("#TagChipScroll, #TagChips { background: transparent; }"));
    _tag_scroll->viewport()->setAutoFillBackground(false);
    _tag_chips_area = new QWidget(_tag_scroll);
    _tag_chips_area->setObjectName(QStringLiteral("TagChips"));
    _tag_row = new FlowLayout(_tag_chips_area, FILTER_BAR_CHIP_GAP);
    _tag_scroll->setWidget(_tag_chips_area);
    // The viewport is watched rather than the bar, since its width also shrinks when the vertical
    // scroll bar appears.
    _tag_scroll->viewport()->installEventFilter(this);
    tag_row->addWidget(_tag_scroll, 1);
    column->addLayout(tag_row);
    fit_tag_lines();
}

void FilterBar::fit_tag_lines() {
    // The lower bound of 1 covers a viewport that has no width yet.
    const int needed = _tag_chips_area->heightForWidth(std::max(_tag_scroll->viewport()->width(), 1));
    // The cap is 3 * 22 + 2 * 6 = 78 pixels. Two lines take 22 + 6 + 22 = 50 and are shown whole;
    // no chips give 0, so the row folds away.
    _tag_scroll->setFixedHeight(std::clamp(
        needed, 0, FILTER_BAR_TAG_LINES * FilterChip::HEIGHT + (FILTER_BAR_TAG_LINES - 1) * FILTER_BAR_CHIP_GAP));
}

bool FilterBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _tag_scroll->viewport() && event->type() == QEvent::Resize) fit_tag_lines();
    // The resize is passed on, not swallowed, because the scroll area still has to handle it.
    return QWidget::eventFilter(watched, event);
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
        // Reverses the QString::number in set_tags, which wrote the id as the chip's value.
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
    // Makes set_tags skip its comparison, so the chips are rebuilt even when the tags are
    // unchanged.
    _tags_built = false;
    set_tags(_host_manager.list_tags());
}

void FilterBar::set_tags(const std::vector<Tag>& tags) {
    if (_tags_built && same_tags(tags, _shown_tags)) return;
    QSet<QString> on;
    for (FilterChip* chip : _tag_chips) {
        // Remembered by id, so a renamed or recoloured tag stays on.
        if (chip->checked()) on.insert(chip->value());
        _tag_row->removeWidget(chip);
        // Deferred, so a chip whose own signal led here is not destroyed while still emitting.
        chip->deleteLater();
    }
    _tag_chips.clear();
    _tags_label->setVisible(!tags.empty());
    for (const Tag& tag : tags) {
        const QString value = QString::number(tag.id.value_or(0));
        auto* chip = new FilterChip(tag.name, value, QColor(tag.color), _tag_chips_area);
        chip->set_checked(on.contains(value));
        connect(chip, &FilterChip::toggled_signal, this, &FilterBar::filters_changed);
        _tag_row->addWidget(chip);
        _tag_chips.push_back(chip);
    }
    _shown_tags = tags;
    _tags_built = true;
    // New chips do not change the viewport's width, so no resize event would refit the height.
    fit_tag_lines();
}

}  // namespace marivelt
