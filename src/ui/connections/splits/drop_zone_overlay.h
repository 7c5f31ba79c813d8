#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace marivelt {

class SplitContainer;

// Lies over the connections page's session area while a tab is dragged there and shows
// which edge of which panel the tab would open on.
class DropZoneOverlay : public QWidget {
    Q_OBJECT
public:
    // The active tab's split container, or none.
    using TargetProvider = std::function<SplitContainer*()>;

    DropZoneOverlay(QWidget* parent, TargetProvider target_provider);

    // "left", "right", "top" or "bottom": the edge of a w × h rectangle nearest to (x, y),
    // the first of that order on a tie.
    static QString nearest_zone(int x, int y, int width, int height);

    std::optional<QString> zone() const { return _zone; }
    std::optional<QRect> target_rect() const { return _target_rect; }
    QString target_panel_id() const { return _target_panel_id; }
    QString target_host_label() const { return _target_host_label; }

Q_SIGNALS:
    void drop_requested(const QString& zone, const QString& tab_id, const QString& panel_id);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void update_target(const QPoint& position);
    void forget();

    TargetProvider _target_provider;
    std::optional<QString> _zone;
    std::optional<QRect> _target_rect;
    QString _target_panel_id;
    QString _target_host_label;
};

}  // namespace marivelt
