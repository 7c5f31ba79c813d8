#pragma once

#include <QListView>
#include <QPoint>

#include <cstdint>
#include <optional>

namespace marivelt {

// A list whose item rows are dragged to a new place by their record id. It tells a click from the start
// of a drag, paints the dragged row as the drag's picture, and accepts only its own drag type while drops
// are enabled; the subclass says which rows are items and what a click and a drop mean. It writes nothing
// itself.
class ReorderableListView : public QListView {
    Q_OBJECT

public:
    static constexpr int DRAG_DISTANCE = 10;

    // Off while the vault is locked: every drag is refused.
    void set_drops_enabled(bool enabled) { _drops_enabled = enabled; }
    bool drag_running() const { return _drag_running; }

Q_SIGNALS:
    void drag_running_changed(bool running);

protected:
    // `drag_mime_type` must outlive the view (a string constant).
    ReorderableListView(const char* drag_mime_type, QWidget* parent);

    // A left press on an item row: a click on release, or a drag once the pointer travels far enough.
    void remember_press(const QPoint& point, int row);
    void forget_press();

    // A row of the model that stands for a record that can be clicked and dragged.
    virtual bool is_item_row(int row) const = 0;
    virtual std::int64_t item_id(int row) const = 0;
    virtual void item_clicked(int row) = 0;
    // Tints the row a drop would land on; -1 clears the tint.
    virtual void set_drop_highlight(int row) = 0;
    virtual void show_drop_target(const QPoint& viewport_pos) = 0;
    virtual void item_dropped(std::int64_t id, const QPoint& viewport_pos) = 0;

    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool is_item_in_range(int row) const;
    void start_drag(int row, const QPoint& press_point);
    bool accepts(const QMimeData* mime) const;

    const char* const _mime_type;
    std::optional<QPoint> _press_point;
    int _press_row = -1;
    bool _drops_enabled = true;
    bool _drag_running = false;
};

}  // namespace marivelt
