#pragma once

#include <QScrollArea>

class QVBoxLayout;

namespace marivelt {

class EmptyState;

// The scrolling column of a short vault section (keys, identities): its rows top-aligned, or its empty
// state when there are none. Rows and the empty state are made with content() as their parent.
class VaultItemList : public QScrollArea {
    Q_OBJECT

public:
    explicit VaultItemList(QWidget* parent = nullptr);

    QWidget* content() const { return _content; }
    void set_empty_state(EmptyState* empty) { _empty = empty; }

    // Drops every row; the empty state is kept for the next show_empty().
    void clear_rows();
    void show_empty();
    void add_row(QWidget* row);

private:
    QWidget* _content;
    QVBoxLayout* _column;
    EmptyState* _empty = nullptr;
};

}  // namespace marivelt
