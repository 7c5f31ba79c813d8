/*
 * Converts colours to and from their text form and computes RGB values for the extended palette.
 * text() and from_text() share PALETTE_NAMES, and what text() writes, from_text() reads back as an
 * equal Color.
 */
#include "terminal/color.h"

#include <algorithm>

namespace marivelt::terminal {

const char* const Color::PALETTE_NAMES[16] = {"black",       "red",           "green",       "yellow",
                                              "blue",        "magenta",       "cyan",        "white",
                                              "brightblack", "brightred",     "brightgreen", "brightyellow",
                                              "brightblue",  "brightmagenta", "brightcyan",  "brightwhite"};

std::uint32_t Color::extended_rgb(int index) {
    if (index < 232) {
        static constexpr std::uint32_t kLevels[6] = {0, 95, 135, 175, 215, 255};
        // Index 196 gives n = 180, hence levels 5, 0, 0 and 0xff0000. An index below 16 is clamped
        // to n = 0, which is black.
        const int n = std::max(0, index - 16);
        return (kLevels[n / 36 % 6] << 16) | (kLevels[n / 6 % 6] << 8) | kLevels[n % 6];
    }
    const std::uint32_t grey = 8 + std::uint32_t(std::min(index, 255) - 232) * 10;
    return (grey << 16) | (grey << 8) | grey;
}

Color Color::from_text(const QString& text) {
    const QString lower = text.toLower();
    if (lower.isEmpty() || lower == QLatin1String("default")) return {};
    for (int i = 0; i < 16; ++i) {
        if (lower == QLatin1String(PALETTE_NAMES[i])) return indexed(i);
    }
    bool ok = false;
    // Six characters are tried as hexadecimal before decimal, so "000012" is the RGB value
    // 0x000012 and not index 12.
    if (lower.size() == 6) {
        const uint value = lower.toUInt(&ok, 16);
        if (ok) return rgb(int(value >> 16), int((value >> 8) & 0xff), int(value & 0xff));
    }
    const int index = lower.toInt(&ok, 10);
    if (ok && index >= 0 && index <= 255) return indexed(index);
    return {};
}

QString Color::text() const {
    switch (kind()) {
        case Kind::Default:
            return QStringLiteral("default");
        case Kind::Indexed:
            if (index() < 16) return QLatin1String(PALETTE_NAMES[index()]);
            return QString::number(index());
        case Kind::Rgb:
            // Zero padding keeps the six characters from_text() tests for: 0xff becomes "0000ff".
            return QStringLiteral("%1").arg(rgb_value(), 6, 16, QLatin1Char('0'));
    }
    return QStringLiteral("default");
}

}  // namespace marivelt::terminal
