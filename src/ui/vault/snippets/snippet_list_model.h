#pragma once

#include "core/models/snippet.h"

#include <QAbstractListModel>

#include <cstdint>
#include <vector>

namespace marivelt {

// The shown snippets in listing order, and the row a running drag would drop at.
class SnippetListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { SNIPPET_ID_ROLE = Qt::UserRole + 1 };

    explicit SnippetListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void set_snippets(std::vector<Snippet> snippets);
    void clear();

    const Snippet& snippet(int row) const { return _snippets[static_cast<size_t>(row)]; }
    // The id of a row; 0 for a record without one.
    std::int64_t snippet_id(int row) const { return snippet(row).id.value_or(0); }
    std::vector<std::int64_t> shown_ids() const;

    // The row tinted as the drop target; -1 for none.
    void set_drop_highlight(int row);
    int drop_highlight() const { return _drop_highlight; }

private:
    std::vector<Snippet> _snippets;
    int _drop_highlight = -1;
};

}  // namespace marivelt
