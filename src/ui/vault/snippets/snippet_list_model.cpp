/*
 * Holds the snippets in display order for the view, plus the row tinted as drop target. New
 * contents arrive as a full reset, while a moving highlight only reports the rows it touches.
 */
#include "ui/vault/snippets/snippet_list_model.h"

namespace marivelt {

SnippetListModel::SnippetListModel(QObject* parent) : QAbstractListModel(parent) {}

int SnippetListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_snippets.size());
}

QVariant SnippetListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Snippet& row = snippet(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return row.name;
        case SNIPPET_ID_ROLE:
            // An id of 0 stands for a snippet without one.
            return static_cast<qlonglong>(row.id.value_or(0));
        default:
            return {};
    }
}

void SnippetListModel::set_snippets(std::vector<Snippet> snippets) {
    beginResetModel();
    _snippets = std::move(snippets);
    // The old row number could mean another snippet in the new list. The reset repaints
    // everything, so no dataChanged is needed.
    _drop_highlight = -1;
    endResetModel();
}

void SnippetListModel::clear() {
    set_snippets({});
}

std::vector<std::int64_t> SnippetListModel::shown_ids() const {
    std::vector<std::int64_t> ids;
    ids.reserve(_snippets.size());
    for (const Snippet& row : _snippets) ids.push_back(row.id.value_or(0));
    return ids;
}

void SnippetListModel::set_drop_highlight(int row) {
    if (row == _drop_highlight) return;
    const int previous = _drop_highlight;
    // Set before the signals, so a repaint reads the new value. Moving from 2 to 5 reports both
    // rows; moving to -1 reports just the old one.
    _drop_highlight = row;
    if (previous >= 0 && previous < rowCount()) emit dataChanged(index(previous), index(previous));
    if (row >= 0 && row < rowCount()) emit dataChanged(index(row), index(row));
}

}  // namespace marivelt
