/*
 * Looks up a face's printable ASCII glyphs once and then places runs of them on the cell grid
 * without shaping. An invalid font or an incomplete lookup makes run return an empty result, which
 * callers must tell apart from text of blanks only.
 */
#include "ui/connections/terminal/terminal_glyphs.h"

#include <QList>
#include <QPointF>
#include <QString>

namespace marivelt {

TerminalGlyphs::TerminalGlyphs(const QFont& font) : _raw(QRawFont::fromFont(font)) {
    if (!_raw.isValid()) return;
    QString all;
    for (char16_t c = kFirst; c <= kLast; ++c) all.append(QChar(c));
    const QList<quint32> indexes = _raw.glyphIndexesForString(all);
    if (indexes.size() != all.size()) return;
    _complete = true;
    for (qsizetype i = 0; i < indexes.size(); ++i) {
        _index[std::size_t(i)] = indexes[i];
        // A missing glyph would need a fallback face: such text goes through the shaper.
        if (indexes[i] == 0) _complete = false;
    }
}

QGlyphRun TerminalGlyphs::run(QStringView text, qreal left, qreal advance) const {
    QGlyphRun glyphs;
    if (!_complete) return glyphs;
    QList<quint32> indexes;
    QList<QPointF> positions;
    indexes.reserve(text.size());
    positions.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // A blank adds no glyph but still counts in i: with left 10 and advance 8, "a b" puts a at
        // 10 and b at 26.
        if (c == u' ') continue;
        if (c < kFirst || c > kLast) return QGlyphRun();
        indexes.append(_index[std::size_t(c - kFirst)]);
        positions.append(QPointF(left + qreal(i) * advance, 0));
    }
    glyphs.setRawFont(_raw);
    glyphs.setGlyphIndexes(indexes);
    glyphs.setPositions(positions);
    return glyphs;
}

}  // namespace marivelt
