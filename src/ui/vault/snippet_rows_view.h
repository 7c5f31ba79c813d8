#pragma once

#include <QListView>
#include <QPoint>

#include <cstdint>
#include <optional>

namespace marivelt {

class SnippetListModel;

// The rows of the snippet list. Turns the mouse into the list's requests (click and menu
// of a snippet), starts snippet drags and works out the drop row under the pointer. It
// writes nothing itself.
class SnippetRowsView : public QListView {
    Q_OBJECT

public:
    static constexpr int DRAG_DISTANCE = 10;

    explicit SnippetRowsView(SnippetListModel& model, QWidget* parent = nullptr);

    // Off while the vault is locked: every drag is refused.
    void set_drops_enabled(bool enabled) { _drops_enabled = enabled; }
    bool drag_running() const { return _drag_running; }

    // The row a drop at this viewport point lands on: the row under it (a point between
    // two rows is the lower one's), the first above them, the last below them; 0 without rows.
    int drop_row_at(const QPoint& viewport_pos) const;

Q_SIGNALS:
    void snippet_clicked(std::int64_t snippet_id);
    void snippet_context_menu(std::int64_t snippet_id, const QPoint& global_pos);
    void snippet_dropped(std::int64_t snippet_id, int target_row);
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

    SnippetListModel& _model;
    std::optional<QPoint> _press_point;
    int _press_row = -1;
    bool _drops_enabled = true;
    bool _drag_running = false;
};

}  // namespace marivelt
