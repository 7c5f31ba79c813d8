/*
 * Keeps the whole text apart from the shortened one that QLabel holds. Changes of text, limits,
 * size, visibility or font lead to elide(), which cuts afresh from the whole text, so a label that
 * grows regains what it lost.
 */
#include "ui/widgets/elided_label.h"

#include "ui/widgets/text_width.h"

#include <QEvent>
#include <QFontMetricsF>

#include <algorithm>

namespace marivelt {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), _full_text(text) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Ignored lets a layout make the label narrower than its size hint.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    elide();
}

void ElidedLabel::set_full_text(const QString& text) {
    _full_text = text;
    // The size hint depends on the whole text, which QLabel never sees when it is cut.
    updateGeometry();
    elide();
}

void ElidedLabel::set_elide_mode(Qt::TextElideMode mode) {
    _mode = mode;
    elide();
}

void ElidedLabel::set_widest(int pixels) {
    if (pixels == _widest) return;
    _widest = std::max(pixels, 0);
    updateGeometry();
    elide();
}

void ElidedLabel::set_tool_tip_when_cut(bool on) {
    _tool_tip_when_cut = on;
    elide();
}

int ElidedLabel::side_room() const {
    const QMargins margins = contentsMargins();
    return margins.left() + margins.right() + 2 * margin();
}

// Measures the whole text, not the cut one, so eliding can't shrink the hint. A 300 px text with a
// widest of 200 and 8 px of side room asks for 208.
QSize ElidedLabel::sizeHint() const {
    int width = text_width(font(), _full_text);
    if (_widest > 0) width = std::min(width, _widest);
    return {width + side_room(), QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {text_width(font(), QStringLiteral("…")) + side_room(), QLabel::minimumSizeHint().height()};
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

// A width of -1 means no bound, so the text stays whole. A visible label with 120 px of contents
// and a margin of 4 has 112; a widest of 80 lowers that to 80.
void ElidedLabel::elide() {
    QString shown = _full_text;
    // Until it is shown the label has no width of its own yet: only the widest bounds it.
    int width = isVisible() ? std::max(contentsRect().width() - 2 * margin(), 0) : -1;
    if (_widest > 0) width = width < 0 ? _widest : std::min(width, _widest);
    if (width >= 0) shown = QFontMetricsF(font()).elidedText(_full_text, _mode, width);
    QLabel::setText(shown);
    if (_tool_tip_when_cut) setToolTip(shown == _full_text ? QString() : _full_text);
}

}  // namespace marivelt
