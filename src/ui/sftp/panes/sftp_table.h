#pragma once

#include <QList>
#include <QPoint>
#include <QTableView>

#include <functional>
#include <optional>

class QMimeData;

namespace marivelt {

// The table of an SFTP pane: whole rows, extended selection, no editing, no sorting.
// It reports presses before handling them, starts a drag once the pointer has moved
// more than 10 px with the left button held, and leaves the drop rules to its pane.
class SftpTable : public QTableView {
    Q_OBJECT
public:
    explicit SftpTable(QWidget* parent = nullptr);

    // Shows a pane's listing: Name stretches, the columns after it fit their contents, the
    // last takes the rest.
    void set_listing_model(QAbstractItemModel* model);
    // The selected rows, each once, in the order the selection gives them.
    QList<int> selected_rows() const;
    // Runs `refill`, which lists the same folder again, and finds the user's place again by name:
    // the selected rows, the current row and the row at the top of the view.
    void refill_keeping_place(const std::function<void()>& refill);

    // Which drags are accepted, and what a drop does; without them every drag is refused.
    std::function<bool(const QMimeData&)> accepts;
    std::function<void(const QMimeData&)> dropped;
    // Builds the data of a drag from the selection; empty when there is nothing to drag.
    std::function<QMimeData*()> drag_data;

signals:
    void pressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::optional<QPoint> _press_position;
};

}  // namespace marivelt
