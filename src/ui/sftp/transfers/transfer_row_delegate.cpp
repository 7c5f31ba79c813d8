/*
 * Draws a transfer's row by hand and answers the mouse over it. The layout is worked out from the
 * right edge leftwards: button_rect comes first, status_rect stands beside it, bar_rect beside
 * that, and name_rect takes what is left after the arrow, with rate_rect cut from its end.
 * Painting, clicks and tool tips share these functions and the row rectangle of the option, so the
 * mouse hits what was drawn. The delegate keeps no state of its own: it reads the row from the
 * TransferListModel through item_of on each call.
 */
#include "ui/sftp/transfers/transfer_row_delegate.h"

#include "base/constants.h"
#include "ui/sftp/transfers/transfer_list_model.h"
#include "ui/themes/interface_font.h"
#include "ui/widgets/text_width.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionProgressBar>
#include <QToolTip>

#include <algorithm>

namespace marivelt {

namespace {

// Plain pixels, except BUTTON_HEIGHT, which button_rect puts through InterfaceFont::pixels.
constexpr int MARGIN = 8;
constexpr int SPACING = 8;
constexpr int ARROW_WIDTH = 16;
constexpr int BAR_HEIGHT = 12;
constexpr int BUTTON_HEIGHT = 24;

// Null when the index has no model, belongs to another kind of model (a proxy, say) or lies past
// the last row, so callers test it first. The pointer is borrowed from the model and is meant for
// the current call only.
const TransferItem* item_of(const QModelIndex& index) {
    const auto* model = qobject_cast<const TransferListModel*>(index.model());
    return model && index.row() < model->rowCount() ? &model->at(index.row()) : nullptr;
}

// Placed from the status text, so a wider status pushes the bar left and takes room from the name.
// BAR_WIDTH is used unscaled. In a row 40 high the bar starts (40 - 12) / 2 = 14 below the top.
QRect bar_rect(const QRect& row, const QFont& font) {
    const QRect status = TransferRowDelegate::status_rect(row, font);
    return {status.left() - SPACING - TransferRowDelegate::BAR_WIDTH, row.top() + (row.height() - BAR_HEIGHT) / 2,
            TransferRowDelegate::BAR_WIDTH, BAR_HEIGHT};
}

// A state without a case here gets the secondary text colour; the default also keeps the compiler
// from pointing out a newly added state.
QString status_color(TransferItem::State state) {
    switch (state) {
        case TransferItem::State::done:
            return Colors::SUCCESS;
        case TransferItem::State::cancelled:
            return Colors::WARNING;
        case TransferItem::State::failed:
            return Colors::DANGER;
        default:
            return Colors::TEXT_SECONDARY;
    }
}

}  // namespace

TransferRowDelegate::TransferRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// The status and the button hold texts: their widths follow the interface font size, and the status
// is never narrower than the longest status of a running transfer (a failure's reason is longer: it
// is cut, and whole in the tool tip).
QRect TransferRowDelegate::status_rect(const QRect& row, const QFont& font) {
    const QRect button = button_rect(row);
    const int width = std::max(InterfaceFont::pixels(STATUS_WIDTH), text_width(font, QStringLiteral("Transferring")));
    return {button.left() - SPACING - width, row.top(), width, row.height()};
}

// In a row 600 wide starting at 0, with the button 64 and the status 80 wide, the button starts at
// 528, the status at 440, the bar at 312 and the name at 32, which leaves the name 272. A row too
// narrow for all this gives width 0 rather than a negative one.
QRect TransferRowDelegate::name_rect(const QRect& row, const QFont& font) {
    const int left = row.left() + MARGIN + ARROW_WIDTH + SPACING;
    return {left, row.top(), std::max(0, bar_rect(row, font).left() - SPACING - left), row.height()};
}

QRect TransferRowDelegate::rate_rect(const QRect& row, const QFont& font, const QString& rate) {
    // The pace stands at the name's right end, whole; the name gives way first, down to half its room.
    const QRect name = name_rect(row, font);
    // With a name 272 wide, a pace of 100 keeps its 100, while one of 300 is held to 136 and
    // elided by paint.
    const int width = std::min(text_width(font, rate), name.width() / 2);
    return {name.right() + 1 - width, name.top(), width, name.height()};
}

QRect TransferRowDelegate::button_rect(const QRect& row) {
    const int width = InterfaceFont::pixels(BUTTON_WIDTH);
    const int height = std::min(InterfaceFont::pixels(BUTTON_HEIGHT), row.height());
    // QRect::right() is left + width - 1, hence the + 1 to reach the true edge. The height was
    // capped to the row's, so the button cannot stick out above or below.
    return {row.right() + 1 - MARGIN - width, row.top() + (row.height() - height) / 2, width, height};
}

// Does not call the base class, so no selection or hover background is drawn. The early return
// stands before save(), which keeps save and restore paired.
void TransferRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const TransferItem* item = item_of(index);
    if (!item) return;
    const QRect row = option.rect;
    // An option may come without a widget; the application's style then draws the bar.
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    painter->save();
    painter->setPen(QColor(Colors::BORDER));
    painter->drawLine(row.bottomLeft(), row.bottomRight());

    const QFont font = option.font;
    const QFontMetricsF metrics(font);
    painter->setFont(font);
    painter->setPen(QColor(Colors::ACCENT));
    const QRect arrow(row.left() + MARGIN, row.top(), ARROW_WIDTH, row.height());
    painter->drawText(arrow, Qt::AlignCenter, item->upload ? QStringLiteral("↑") : QStringLiteral("↓"));

    const QRect bar = bar_rect(row, font);
    const QRect name = name_rect(row, font);
    // Taken from the Normal group, so the text keeps its colour when the window is inactive.
    const QColor text_color = option.palette.color(QPalette::Normal, QPalette::Text);
    QRect name_rest = name;
    if (!item->rate.isEmpty()) {
        const QRect rate = rate_rect(row, font, item->rate);
        painter->setPen(QColor(Colors::TEXT_SECONDARY));
        painter->drawText(rate, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                          metrics.elidedText(item->rate, Qt::ElideRight, rate.width()));
        // In a very narrow name this can leave a negative width, which is raised to 0 before the
        // name is elided. The name is cut in its middle so that its ending stays readable.
        name_rest.setRight(rate.left() - SPACING);
    }
    painter->setPen(text_color);
    // Drawn as plain text: file names come from the disks and the server.
    painter->drawText(name_rest, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      metrics.elidedText(item->name, Qt::ElideMiddle, std::max(0, name_rest.width())));

    QStyleOptionProgressBar progress;
    progress.rect = bar;
    progress.minimum = 0;
    progress.maximum = 100;
    // The bar has no text of its own, as the status beside it tells the state; the percent goes in
    // on the 0 to 100 scale set above.
    progress.progress = item->percent;
    progress.textVisible = false;
    progress.state = QStyle::State_Enabled | QStyle::State_Horizontal;
    progress.palette = option.palette;
    style->drawControl(QStyle::CE_ProgressBar, &progress, painter, option.widget);

    painter->setPen(QColor(status_color(item->state)));
    const QRect status = status_rect(row, font);
    painter->drawText(status, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      metrics.elidedText(item->status, Qt::ElideRight, status.width()));

    // An ended transfer has nothing left to cancel.
    if (!item->is_finished()) {
        const QRect button = button_rect(row);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QColor(Colors::BORDER));
        painter->setBrush(Qt::NoBrush);
        // Half a pixel inwards puts the one-pixel outline on pixel centres, so its straight sides
        // stay sharp under antialiasing. The render hint ends with restore().
        painter->drawRoundedRect(QRectF(button).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter->setPen(text_color);
        painter->drawText(button, Qt::AlignCenter, QStringLiteral("Cancel"));
    }
    painter->restore();
}

QSize TransferRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), InterfaceFont::pixels(ROW_HEIGHT)};
}

// Acts on the release of the left button, wherever the press was made. The conditions match those
// under which paint draws the button, so an ended transfer's empty corner does nothing. True tells
// the view that the event is used up; other events go on to the base class.
bool TransferRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const TransferItem* item = item_of(index);
        if (item && !item->is_finished() && mouse->button() == Qt::LeftButton &&
            button_rect(option.rect).contains(mouse->position().toPoint())) {
            emit cancel_requested(item->id);
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool TransferRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
    const TransferItem* item = item_of(index);
    // Asked only while the button is drawn; on an ended transfer the same spot goes on to the base
    // class.
    if (event->type() == QEvent::ToolTip && item && !item->is_finished() &&
        button_rect(option.rect).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), QStringLiteral("Cancel transfer"), view);
        return true;
    }
    // A failure's text is longer than its column.
    if (event->type() == QEvent::ToolTip && item && status_rect(option.rect, option.font).contains(event->pos())) {
        // The failure's full reason is preferred; without one the status is shown, which helps
        // when its column has cut it.
        QToolTip::showText(event->globalPos(), item->failure.isEmpty() ? item->status : item->failure, view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

}  // namespace marivelt
