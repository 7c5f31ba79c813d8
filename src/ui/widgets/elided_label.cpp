#include "ui/widgets/elided_label.h"

#include <QEvent>
#include <QFontMetrics>

#include <algorithm>

namespace marivelt {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), _full_text(text) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    elide();
}

void ElidedLabel::set_full_text(const QString& text) {
    _full_text = text;
    updateGeometry();
    elide();
}

QSize ElidedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(_full_text) + margins.left() + margins.right() + 2 * margin(),
            QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + margins.left() + margins.right() + 2 * margin(),
            QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A style sheet's font arrives after construction.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) elide();
}

void ElidedLabel::elide() {
    // Until it is shown the label has no width of its own yet: it holds the whole text.
    if (!isVisible()) {
        QLabel::setText(_full_text);
        return;
    }
    const int width = std::max(contentsRect().width() - 2 * margin(), 0);
    QLabel::setText(fontMetrics().elidedText(_full_text, Qt::ElideRight, width));
}

}  // namespace marivelt
