/*
 * Wraps items into lines within a given width. Both measuring and placing go through arrange, so
 * the height promised by heightForWidth matches what setGeometry lays out. The layout owns its
 * items until takeAt hands them out.
 */
#include "ui/vault/hosts/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace marivelt {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
}

// takeAt returns null once the list is empty, which ends the loop.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    _items.append(item);
}

int FlowLayout::count() const {
    return static_cast<int>(_items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < _items.size() ? _items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const {
    return {};
}

bool FlowLayout::hasHeightForWidth() const {
    return true;
}

int FlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

// The largest single item is enough, since the others can wrap below it.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : _items) size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const {
    // As wide as the widest item: the width is what the parent gives, the height follows it.
    QSize size;
    for (const QLayoutItem* item : _items) size = size.expandedTo(item->sizeHint());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    // A negative spacing would make items overlap, so it counts as none.
    const int gap = std::max(spacing(), 0);
    int x = area.x();
    int y = area.y();
    int line_height = 0;
    bool any = false;
    for (QLayoutItem* item : _items) {
        // Hidden widgets take neither room nor a gap.
        if (item->isEmpty()) continue;
        QSize size = item->sizeHint().expandedTo(item->minimumSize());
        size.setWidth(std::min(size.width(), std::max(area.width(), 1)));
        // The first item of a line never wraps, however wide. With width 100, gap 6 and items 60
        // and 40 wide, the second would end at 66 + 40 = 106, so it moves to the next line.
        if (x > area.x() && x + size.width() > area.x() + area.width()) {
            x = area.x();
            y += line_height + gap;
            line_height = 0;
        }
        if (place) item->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + gap;
        line_height = std::max(line_height, size.height());
        any = true;
    }
    const QMargins margins = contentsMargins();
    return any ? y + line_height - rect.y() + margins.bottom() : margins.top() + margins.bottom();
}

}  // namespace marivelt
