#pragma once

#include "ui/vault/reorderable_list_view.h"

#include <cstdint>

namespace marivelt {

class SnippetListModel;

// The rows of the snippet list. Turns the mouse and the keys into the list's requests (click,
// run and menu of a snippet, deletion), starts snippet drags and works out the drop row under
// the pointer. It writes nothing itself.
class SnippetRowsView : public ReorderableListView {
    Q_OBJECT

public:
    explicit SnippetRowsView(SnippetListModel& model, QWidget* parent = nullptr);

    // The row a drop at this viewport point lands on: the row under it (a point between
    // two rows is the lower one's), the first above them, the last below them; 0 without rows.
    int drop_row_at(const QPoint& viewport_pos) const;
    // The snippet of the current row, 0 without one.
    std::int64_t current_snippet_id() const;

Q_SIGNALS:
    void snippet_clicked(std::int64_t snippet_id);
    void snippet_context_menu(std::int64_t snippet_id, const QPoint& global_pos);
    void snippet_dropped(std::int64_t snippet_id, int target_row);
    // Return on the current row.
    void snippet_run_requested(std::int64_t snippet_id);
    // The Delete key on the current row: the list asks before deleting.
    void snippet_delete_requested(std::int64_t snippet_id);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Up and Down move, Return runs, Delete asks to delete, the menu key opens the row's menu.
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

    bool is_item_row(int row) const override;
    std::int64_t item_id(int row) const override;
    void item_clicked(int row) override;
    void set_drop_highlight(int row) override;
    void show_drop_target(const QPoint& viewport_pos) override;
    void item_dropped(std::int64_t id, const QPoint& viewport_pos) override;

private:
    SnippetListModel& _model;
};

}  // namespace marivelt
