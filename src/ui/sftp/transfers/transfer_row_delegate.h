#pragma once

#include <QFont>
#include <QRect>
#include <QStyledItemDelegate>

namespace marivelt {

// Paints one transfer row (arrow, file name, progress bar, status, Cancel button) and turns
// a click on its Cancel button into cancel_requested.
class TransferRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // At the base font size; each follows the chosen interface font size.
    static constexpr int ROW_HEIGHT = 40;
    static constexpr int BAR_WIDTH = 120;
    static constexpr int STATUS_WIDTH = 80;
    static constexpr int BUTTON_WIDTH = 64;

    explicit TransferRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where a row's Cancel button, its status text, its file name (with the pace at its right end)
    // and its pace sit, for the font the row is drawn in.
    static QRect button_rect(const QRect& row);
    static QRect status_rect(const QRect& row, const QFont& font);
    static QRect name_rect(const QRect& row, const QFont& font);
    static QRect rate_rect(const QRect& row, const QFont& font, const QString& rate);

signals:
    void cancel_requested(const QString& transfer_id);
};

}  // namespace marivelt
