#pragma once

#include "ui/vault/host_drop.h"

#include <QListView>
#include <QPoint>

#include <cstdint>
#include <optional>

namespace marivelt {

class HostListModel;

// The rows of the host list. Turns the mouse into the list's requests (click, double-click
// and menu of a host; toggle and menu of a group), starts host drags and works out the
// drop target under the pointer. It writes nothing itself.
class HostListView : public QListView {
    Q_OBJECT

public:
    static constexpr int DRAG_DISTANCE = 10;

    explicit HostListView(HostListModel& model, QWidget* parent = nullptr);

    // Off while the vault is locked: every drag is refused.
    void set_drops_enabled(bool enabled) { _drops_enabled = enabled; }
    bool drag_running() const { return _drag_running; }

    HostDropTarget drop_target_at(const QPoint& viewport_pos) const;

Q_SIGNALS:
    void host_clicked(int host_id);
    void host_double_clicked(int host_id);
    void host_context_menu(int host_id, const QPoint& global_pos);
    void group_toggle_requested(std::int64_t group_id);
    void group_menu_requested(std::int64_t group_id, const QPoint& global_pos);
    void host_dropped(std::int64_t host_id, const HostDropTarget& target);
    void drag_running_changed(bool running);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void start_drag(int row, const QPoint& press_point);
    bool accepts(const QMimeData* mime) const;

    HostListModel& _model;
    std::optional<QPoint> _press_point;
    int _press_row = -1;
    bool _drops_enabled = true;
    bool _drag_running = false;
};

}  // namespace marivelt
