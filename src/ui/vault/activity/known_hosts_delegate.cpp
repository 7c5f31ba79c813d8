/*
 * Draws the table cells and turns a left click on the painted "Delete" into a signal carrying the
 * entry's id. button_rect() is the one source of the button's place: painting and hit testing here
 * use it, and so does the view for its cursor, so a change there moves all three together. The
 * deleting flag governs both drawing and clicking, which keeps an undrawn button from reacting.
 */
#include "ui/vault/activity/known_hosts_delegate.h"

#include "base/constants.h"
#include "ui/themes/interface_font.h"
#include "ui/vault/activity/known_hosts_model.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace marivelt {

namespace {

const QString BUTTON_TEXT = QStringLiteral("Delete");

bool is_action_cell(const QModelIndex& index) {
    return index.isValid() && index.column() == KnownHostsModel::ACTIONS;
}

}  // namespace

KnownHostsDelegate::KnownHostsDelegate(bool deleting_allowed, QObject* parent)
    : QStyledItemDelegate(parent), _deleting_allowed(deleting_allowed) {}

// QRect::right() is left + width - 1, hence the + 1. A cell at 0,0 of 88 x 40 has right() 87, so
// left is 87 + 1 - 12 - 64 = 12 and top is (40 - 26) / 2 = 7.
QRect KnownHostsDelegate::button_rect(const QRect& cell) {
    const int left = cell.right() + 1 - CELL_PADDING - BUTTON_WIDTH;
    const int top = cell.top() + (cell.height() - BUTTON_HEIGHT) / 2;
    return {left, top, BUTTON_WIDTH, BUTTON_HEIGHT};
}

void KnownHostsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    // The text is taken out before the style draws, otherwise it would appear twice: once from the
    // style and once from drawText below.
    const QString text = cell.text;
    cell.text.clear();
    const QStyle* style = cell.widget ? cell.widget->style() : QApplication::style();
    // Background, selection and focus as the style draws them, without the text.
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget);

    if (is_action_cell(index)) {
        if (_deleting_allowed) paint_button(*painter, option.rect);
        return;
    }
    const QRect text_rect = option.rect.adjusted(CELL_PADDING, 0, -CELL_PADDING, 0);
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    // The view goes on using this painter for other cells, so font and pen are put back
    // afterwards.
    painter->save();
    painter->setFont(cell.font);
    // The Normal group is used even when the window is inactive, so the text colour does not
    // change with the window's focus.
    painter->setPen(cell.palette.color(QPalette::Normal, selected ? QPalette::HighlightedText : QPalette::Text));
    // Drawn as plain text: host names and fingerprints come from the records.
    painter->drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetricsF(cell.font).elidedText(text, Qt::ElideRight, text_rect.width()));
    painter->restore();
}

void KnownHostsDelegate::paint_button(QPainter& painter, const QRect& cell) const {
    const QRect button = button_rect(cell);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(Colors::DANGER));
    painter.drawRoundedRect(button, 6, 6);
    QFont font = painter.font();
    font.setPixelSize(InterfaceFont::pixels(11));
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(button, Qt::AlignCenter, BUTTON_TEXT);
    painter.restore();
}

// The width leaves room for the padding that paint() takes off again. A text 80.3 px wide gives 81
// + 24 + 1 = 106, of which paint() has 82 left for the text. An action cell asks for 12 + 64 + 12
// = 88 px.
QSize KnownHostsDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (is_action_cell(index)) return {CELL_PADDING + BUTTON_WIDTH + CELL_PADDING, BUTTON_HEIGHT};
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    // Measured in the font the cell is drawn in, and rounded up: a column sized to a rounded-down width
    // would elide its own text.
    const QFontMetricsF metrics(cell.font);
    return {int(std::ceil(metrics.horizontalAdvance(cell.text))) + 2 * CELL_PADDING + 1,
            int(std::ceil(metrics.height()))};
}

bool KnownHostsDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
    if (!_deleting_allowed || !is_action_cell(index)) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    // The type check above is what permits this cast. Position and option.rect are both in
    // viewport coordinates, so they can be compared directly.
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton || !button_rect(option.rect).contains(mouse->position().toPoint())) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    // The press and a double click are taken too, so a click on the button does not also
    // select the row or start anything else.
    if (type == QEvent::MouseButtonRelease) {
        // The id is sent instead of the row, because a row number may mean another entry once the
        // model is reloaded.
        Q_EMIT delete_requested(index.data(KnownHostsModel::ID_ROLE).toLongLong());
    }
    // True marks the event as handled by the delegate.
    return true;
}

}  // namespace marivelt
