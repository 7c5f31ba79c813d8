#pragma once

#include "ui/vault/hosts/host_drop.h"
#include "ui/vault/reorderable_list_view.h"

#include <cstdint>

namespace marivelt {

class HostListModel;

// The rows of the host list. Turns the mouse into the list's requests (click, double-click
// and menu of a host; toggle and menu of a group), starts host drags and works out the
// drop target under the pointer. It writes nothing itself.
class HostListView : public ReorderableListView {
    Q_OBJECT

public:
    explicit HostListView(HostListModel& model, QWidget* parent = nullptr);

    HostDropTarget drop_target_at(const QPoint& viewport_pos) const;
    // Makes the first host row current when no host row is; false when the list shows none.
    bool make_a_host_current();
    // The host of the current row, 0 when the current row is no host.
    int current_host_id() const;
    // Makes the row of the host current, as the editor shows it; nothing when the list does not show it.
    void make_host_current(std::int64_t host_id);

Q_SIGNALS:
    void host_clicked(int host_id);
    void host_double_clicked(int host_id);
    void host_context_menu(int host_id, const QPoint& global_pos);
    void group_toggle_requested(std::int64_t group_id);
    void group_menu_requested(std::int64_t group_id, const QPoint& global_pos);
    void host_dropped(std::int64_t host_id, const HostDropTarget& target);
    // The Delete key on a host row: the list asks before deleting.
    void host_delete_requested(int host_id);
    // The keyboard made another host row current.
    void current_host_changed(int host_id);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Up and Down move between host rows, Return connects, Delete asks to delete.
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

    bool is_item_row(int row) const override;
    std::int64_t item_id(int row) const override;
    void item_clicked(int row) override;
    void set_drop_highlight(int row) override;
    void show_drop_target(const QPoint& viewport_pos) override;
    void item_dropped(std::int64_t id, const QPoint& viewport_pos) override;

private:
    // The next host row from `row` in `step` direction, or -1.
    int host_row_from(int row, int step) const;

    HostListModel& _model;
};

}  // namespace marivelt
