#pragma once

#include <QStyledItemDelegate>

#include <cstdint>

namespace marivelt {

// Paints the trusted hosts rows: text cells with 12 px of inner spacing on each side and,
// while deleting is allowed, a "Delete" button in the last column. The button is only
// drawn; a click on it is taken here and reported as delete_requested.
class KnownHostsDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int CELL_PADDING = 12;
    static constexpr int BUTTON_WIDTH = 64;
    static constexpr int BUTTON_HEIGHT = 26;

    explicit KnownHostsDelegate(bool deleting_allowed, QObject* parent = nullptr);

    // Where the "Delete" of a row's last cell is drawn: right-aligned, vertically centred.
    static QRect button_rect(const QRect& cell);
    bool deleting_allowed() const { return _deleting_allowed; }
    // Follows the vault's lock state; the caller repaints.
    void set_deleting_allowed(bool allowed) { _deleting_allowed = allowed; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

Q_SIGNALS:
    void delete_requested(qint64 entry_id);

private:
    void paint_button(QPainter& painter, const QRect& cell) const;

    bool _deleting_allowed;
};

}  // namespace marivelt
