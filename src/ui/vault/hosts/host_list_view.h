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

Q_SIGNALS:
    void host_clicked(int host_id);
    void host_double_clicked(int host_id);
    void host_context_menu(int host_id, const QPoint& global_pos);
    void group_toggle_requested(std::int64_t group_id);
    void group_menu_requested(std::int64_t group_id, const QPoint& global_pos);
    void host_dropped(std::int64_t host_id, const HostDropTarget& target);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

    bool is_item_row(int row) const override;
    std::int64_t item_id(int row) const override;
    void item_clicked(int row) override;
    void set_drop_highlight(int row) override;
    void show_drop_target(const QPoint& viewport_pos) override;
    void item_dropped(std::int64_t id, const QPoint& viewport_pos) override;

private:
    HostListModel& _model;
};

}  // namespace marivelt
