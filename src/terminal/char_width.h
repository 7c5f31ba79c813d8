#pragma once

#include <span>

namespace marivelt::terminal {

// Columns a code point takes on a terminal: 0 for combining and zero-width
// characters, 2 for East Asian wide and emoji, 1 for everything else printable.
// The tables follow the C library's UTF-8 locale, which is what programs on the
// remote side use to lay out their output.
int char_width(char32_t code_point);
// The same widths found by searching the range tables: what the fast lookup is built from.
int char_width_from_ranges(char32_t code_point);

struct CodeRange {
    char32_t first;
    char32_t last;
};
// The ranges of code points zero and two columns wide, ascending (below U+0300 everything is one wide,
// and a code point in both kinds of range is zero wide).
std::span<const CodeRange> zero_width_ranges();
std::span<const CodeRange> double_width_ranges();

}  // namespace marivelt::terminal
