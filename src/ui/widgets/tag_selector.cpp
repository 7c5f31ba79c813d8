/*
 * Shows a list of tags as a row of removable pills with the "+ Tag" button behind them. _tags is
 * the source and the row is derived from it: set_tags and remove_tag change the list, then rebuild
 * makes the pills anew. A removal by the user is reported through tags_changed, while set_tags
 * emits nothing.
 */
#include "ui/widgets/tag_selector.h"

#include "app/constants.h"
#include "ui/widgets/tag_pill.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace marivelt {

TagSelector::TagSelector(QWidget* parent) : QWidget(parent) {
    _layout = new QHBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(4);
    _layout->setAlignment(Qt::AlignLeft);

    _add_button = new QPushButton(QStringLiteral("+ Tag"), this);
    _add_button->setCursor(Qt::PointingHandCursor);
    _add_button->setFixedHeight(20);
    _add_button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border: none; border-radius: 4px; padding: 2px 11px; "
                       "color: %2; font-size: 10px; font-weight: 600; }"
                       "QPushButton:hover { background: %3; color: %4; }")
            .arg(Colors::BG_HOVER, Colors::TEXT_MUTED, Colors::BG_ACTIVE, Colors::TEXT_SECONDARY));
    connect(_add_button, &QPushButton::clicked, this, &TagSelector::add_clicked);
    // Needs _layout and _add_button to exist; with no tags yet it lays out just the button and the
    // stretch.
    rebuild();
}

void TagSelector::set_tags(const QList<TagEntry>& tags) {
    _tags = tags;
    rebuild();
}

QList<int> TagSelector::tag_ids() const {
    QList<int> ids;
    ids.reserve(_tags.size());
    for (const TagEntry& tag : _tags) ids << tag.id;
    return ids;
}

QPoint TagSelector::add_button_anchor() const {
    return _add_button->mapToGlobal(_add_button->rect().bottomLeft());
}

// Read from the layout, not from the child widgets, so old pills still waiting for deletion are
// left out. The pointers hold until the next rebuild.
QList<TagPill*> TagSelector::pills() const {
    QList<TagPill*> result;
    for (int i = 0; i < _layout->count(); ++i) {
        if (auto* pill = qobject_cast<TagPill*>(_layout->itemAt(i)->widget())) result << pill;
    }
    return result;
}

void TagSelector::rebuild() {
    while (QLayoutItem* item = _layout->takeAt(0)) {
        QWidget* widget = item->widget();
        delete item;
        // Deleting a layout item leaves its widget alive. The stretch has no widget, and the
        // button is kept to be added again below.
        if (!widget || widget == _add_button) continue;
        // Later, not now: the pill whose cross was clicked is still inside its signal.
        widget->hide();
        widget->deleteLater();
    }
    for (const TagEntry& tag : _tags) {
        auto* pill = new TagPill(tag.id, tag.name, tag.color.value_or(Colors::TEXT_MUTED), true,
                                 QStringLiteral("outline"), this);
        connect(pill, &TagPill::remove_clicked, this, &TagSelector::remove_tag);
        _layout->addWidget(pill);
    }
    _layout->addWidget(_add_button);
    _layout->addStretch();
}

void TagSelector::remove_tag(int tag_id) {
    // The list and row are updated before the signal, so a handler sees the new state: removing 5
    // from 3, 5, 7 reports 3, 7.
    _tags.removeIf([tag_id](const TagEntry& tag) { return tag.id == tag_id; });
    rebuild();
    Q_EMIT tags_changed(tag_ids());
}

}  // namespace marivelt
