#pragma once

#include "terminal/color.h"

#include <QString>

#include <cstdint>

namespace marivelt::terminal {

// One character cell. `ch` 0 marks the right half of a wide character (its
// text is empty); combining marks live in the owning Line. The character and
// the flags share one word, so a cell takes 12 bytes: a long history touches
// a quarter less memory than it would in 16.
struct Cell {
    enum Flag : std::uint16_t {
        Bold = 1 << 0,
        Italics = 1 << 1,
        Underscore = 1 << 2,
        Reverse = 1 << 3,
        Strikethrough = 1 << 4,
        Blink = 1 << 5,
        Dim = 1 << 6,
        Conceal = 1 << 7,
        Wide = 1 << 8,      // left half of a character two columns wide
        Combined = 1 << 9,  // the line holds combining marks for this cell
    };
    // Attributes that come from the pen (SGR); Wide and Combined belong to the character.
    static constexpr std::uint16_t PEN_FLAGS =
        Bold | Italics | Underscore | Reverse | Strikethrough | Blink | Dim | Conceal;

    constexpr Cell() = default;
    constexpr Cell(char32_t character, Color foreground, Color background, std::uint16_t cell_flags)
        : ch(character), flags(cell_flags), fg(foreground), bg(background) {}

    char32_t ch : 22 = U' ';  // code points end at U+10FFFF, 21 bits
    std::uint32_t flags : 10 = 0;
    Color fg;
    Color bg;

    bool bold() const { return flags & Bold; }
    bool italics() const { return flags & Italics; }
    bool underscore() const { return flags & Underscore; }
    bool reverse() const { return flags & Reverse; }
    QString fg_text() const { return fg.text(); }
    QString bg_text() const { return bg.text(); }
    // Same colours and painted attributes: cells that can be drawn in one run.
    bool same_style(const Cell& other) const {
        return fg == other.fg && bg == other.bg && (flags & PEN_FLAGS) == (other.flags & PEN_FLAGS);
    }
    bool operator==(const Cell&) const = default;
};

static_assert(sizeof(Cell) == 12, "a cell's character and flags share one word");
static_assert(Cell::Combined < (1u << 10), "every flag fits the cell's flag bits");

}  // namespace marivelt::terminal
