#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QMimeData;
class QPushButton;

namespace marivelt {

// The thin strip above a split panel's terminal: host label, broadcast dot and close
// button. Dragged onto another panel's header it asks for the two panels to swap.
class PanelHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int HEIGHT = 22;
    // The drag payload: the dragged panel's id in UTF-8, nothing else.
    static constexpr const char* PANEL_SWAP_MIME = "application/x-marivelt-panel-swap";

    PanelHeader(const QString& panel_id, const QString& host_label, QWidget* parent = nullptr);

    // The MIME data a drag of the panel with this id carries (the caller owns it).
    static QMimeData* swap_mime_data(const QString& panel_id);

    void set_focused(bool focused);
    void set_broadcast_indicator(bool visible);

    QString panel_id() const { return _panel_id; }
    bool is_focused() const { return _focused; }
    bool drop_highlight() const { return _drop_highlight; }
    QLabel* label() const { return _label; }
    QLabel* broadcast_dot() const { return _dot; }
    QPushButton* close_button() const { return _close_button; }

Q_SIGNALS:
    void close_requested(const QString& panel_id);
    void swap_requested(const QString& source_id, const QString& target_id);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The id a drag carries when it is a swap drag from another panel.
    std::optional<QString> foreign_panel_id(const QMimeData* mime) const;
    void set_drop_highlight(bool on);
    void apply_look();

    QString _panel_id;
    bool _drop_highlight = false;
    bool _focused = false;
    std::optional<QPoint> _press_pos;

    QLabel* _label = nullptr;
    QLabel* _dot = nullptr;
    QPushButton* _close_button = nullptr;
};

}  // namespace marivelt
