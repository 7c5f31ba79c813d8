#pragma once

#include <QString>

#include <cstdint>

namespace marivelt::terminal {

// A cell colour kept in four bytes: the default colour, an index of the
// 256-colour set, or a true colour. Its text form is what the rest of the
// program reads: "default", a palette name for 0-15, a decimal index for
// 16-255, or six hexadecimal digits rrggbb.
class Color {
public:
    enum class Kind : std::uint8_t { Default = 0, Indexed = 1, Rgb = 2 };

    constexpr Color() = default;
    static constexpr Color indexed(int index) { return Color(kIndexed | (std::uint32_t(index) & 0xff)); }
    static constexpr Color rgb(int r, int g, int b) {
        return Color(kRgb | (std::uint32_t(r & 0xff) << 16) | (std::uint32_t(g & 0xff) << 8) | std::uint32_t(b & 0xff));
    }
    // Parses the text forms above (palette names in any letter case); anything else is the default colour.
    static Color from_text(const QString& text);

    constexpr Kind kind() const { return Kind(_value >> 24); }
    constexpr bool is_default() const { return _value == 0; }
    constexpr int index() const { return int(_value & 0xff); }
    constexpr std::uint32_t rgb_value() const { return _value & 0xffffff; }
    constexpr std::uint32_t raw() const { return _value; }

    QString text() const;

    // The RGB value (0xrrggbb) of an index 16-255 of the 256-colour set: 16-231 a 6x6x6 cube whose levels are
    // 0, 95, 135, 175, 215 and 255, 232-255 the greys 8, 18, ... 238. The values are the ones programs that
    // announce the 256-colour terminal type pick their colours by.
    static std::uint32_t extended_rgb(int index);

    constexpr bool operator==(const Color&) const = default;

    // Names of the palette entries 0-15, in index order.
    static const char* const PALETTE_NAMES[16];

private:
    static constexpr std::uint32_t kIndexed = 1u << 24;
    static constexpr std::uint32_t kRgb = 2u << 24;
    constexpr explicit Color(std::uint32_t value) : _value(value) {}
    std::uint32_t _value = 0;
};

}  // namespace marivelt::terminal
