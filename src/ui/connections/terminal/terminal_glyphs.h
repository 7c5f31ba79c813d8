#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QStringView>

#include <array>

namespace marivelt {

// The glyphs of printable ASCII in one face, looked up once, so runs of such text are drawn at their
// cell positions without being shaped on every paint.
class TerminalGlyphs {
public:
    TerminalGlyphs() = default;
    explicit TerminalGlyphs(const QFont& font);

    // `text` (printable ASCII only) with its first character at `left` and the next ones `advance`
    // apart, on a baseline at 0; blanks take no glyph. Empty when the face lacks a glyph of the text.
    QGlyphRun run(QStringView text, qreal left, qreal advance) const;

private:
    static constexpr char16_t kFirst = 0x20;
    static constexpr char16_t kLast = 0x7e;

    QRawFont _raw;
    std::array<quint32, kLast - kFirst + 1> _index{};
    bool _complete = false;  // every printable ASCII character has a glyph of its own
};

}  // namespace marivelt
