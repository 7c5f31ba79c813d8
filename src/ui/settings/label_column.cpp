#include "ui/settings/label_column.h"

#include <QEvent>
#include <QLabel>
#include <QWidget>

#include <algorithm>

namespace marivelt {

LabelColumn::LabelColumn(QWidget& page) : QObject(&page) {
    page.installEventFilter(this);
}

void LabelColumn::add(QLabel* label) {
    _labels.append(label);
    align();
}

void LabelColumn::set_floor(int width) {
    _floor = width;
    align();
}

bool LabelColumn::eventFilter(QObject* watched, QEvent* event) {
    // A label's new font (a style sheet applied or rescaled) asks the page to lay out again.
    if (event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest) align();
    return QObject::eventFilter(watched, event);
}

void LabelColumn::align() {
    int widest = _floor;
    for (QLabel* label : std::as_const(_labels)) {
        if (!label) continue;
        label->ensurePolished();
        widest = std::max(widest, label->sizeHint().width());
    }
    // Unchanged widths set nothing, so laying out again ends here.
    for (QLabel* label : std::as_const(_labels)) {
        if (label && label->minimumWidth() != widest) label->setMinimumWidth(widest);
    }
}

}  // namespace marivelt
