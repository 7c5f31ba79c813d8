/*
 * Turns the parameters of one sequence into changes of the pen. Codes are applied from left to
 * right, so a later one overrides an earlier one and a reset in the middle discards what came
 * before it. Simple attributes come from a table of masks and basic colours from code ranges,
 * while extended colours go to a reader that tells the loop where to continue.
 */
#include "terminal/graphic_rendition.h"

#include <algorithm>
#include <array>

namespace marivelt::terminal {

namespace {

struct SgrAttributeChange {
    std::uint16_t on = 0;
    std::uint16_t off = 0;
};

// The attributes the plain codes below 30 turn on or off; 0 and 4 (which may carry a sub-parameter) are
// read apart.
constexpr std::array<SgrAttributeChange, 30> kSgrAttributeChanges = [] {
    // A code without an entry keeps both masks at zero and so changes nothing.
    std::array<SgrAttributeChange, 30> t{};
    t[1].on = Cell::Bold;
    t[2].on = Cell::Dim;
    t[3].on = Cell::Italics;
    t[5].on = Cell::Blink;
    t[6].on = Cell::Blink;
    t[7].on = Cell::Reverse;
    t[8].on = Cell::Conceal;
    t[9].on = Cell::Strikethrough;
    t[21].on = Cell::Underscore;
    t[22].off = Cell::Bold | Cell::Dim;
    t[23].off = Cell::Italics;
    t[24].off = Cell::Underscore;
    t[25].off = Cell::Blink;
    t[27].off = Cell::Reverse;
    t[28].off = Cell::Conceal;
    t[29].off = Cell::Strikethrough;
    return t;
}();

// Reads an extended colour (38/48/58) starting at params index i; returns the index after it.
int read_sgr_extended_color(const CsiParams& params, int i, Color& out, bool& valid) {
    valid = false;
    if (params.is_sub(i + 1)) {
        // Colon form: 38:5:n or 38:2:[colour space:]r:g:b
        int end = i + 1;
        while (end < params.count && params.is_sub(end)) ++end;
        // n counts the sub-parameters, the kind included. 38:2:10:20:30 has n = 4 and red at i +
        // 2; 38:2::10:20:30 has n = 5, so the empty colour space is skipped and red is at i + 3.
        const int n = end - (i + 1);
        const int kind = params.get(i + 1, 0);
        if (kind == 5 && n >= 2) {
            // Capped here because Color keeps only the low eight bits: 300 becomes 255, where the
            // mask alone would give 44.
            out = Color::indexed(std::min(255, params.get(i + 2, 0)));
            valid = true;
        } else if (kind == 2 && n >= 4) {
            const int base = n >= 5 ? i + 3 : i + 2;
            out = Color::rgb(std::min(255, params.get(base, 0)), std::min(255, params.get(base + 1, 0)),
                             std::min(255, params.get(base + 2, 0)));
            valid = true;
        }
        // The whole colon group is consumed even when no colour came of it.
        return end;
    }
    const int kind = params.get(i + 1, -1);
    if (kind == 5) {
        if (i + 2 < params.count) {
            out = Color::indexed(std::min(255, params.get(i + 2, 0)));
            valid = true;
        }
        // This may lie past the count when the sequence is cut short; the caller's loop then ends
        // with the colour unchanged.
        return i + 3;
    }
    if (kind == 2) {
        if (i + 4 < params.count) {
            out = Color::rgb(std::min(255, params.get(i + 2, 0)), std::min(255, params.get(i + 3, 0)),
                             std::min(255, params.get(i + 4, 0)));
            valid = true;
        }
        return i + 5;
    }
    // With an unknown kind only the introducing code is consumed, so 38;7 goes on to turn on
    // reverse.
    return i + 1;
}

}  // namespace

void apply_graphic_rendition(Cell& pen, const CsiParams& params) {
    if (params.private_marker || params.intermediate) return;
    if (params.count == 0) {
        pen = Cell();
        return;
    }
    int i = 0;
    while (i < params.count) {
        const int p = params.get(i, 0);
        // Skips sub-parameters their code did not consume: the 3 of 4:3 would otherwise turn on
        // italics.
        if (params.is_sub(i)) {
            ++i;
            continue;
        }
        switch (p) {
            case 0:
                pen = Cell();
                break;
            case 4:
                // Only an explicit 4:0 turns the underline off. An empty sub-parameter falls back
                // to 1, and other styles such as 4:3 set the same single flag.
                if (params.is_sub(i + 1) && params.get(i + 1, 1) == 0) {
                    pen.flags &= ~Cell::Underscore;
                } else {
                    pen.flags |= Cell::Underscore;
                }
                break;
            case 39:
                pen.fg = Color();
                break;
            case 49:
                pen.bg = Color();
                break;
            case 38:
            case 48:
            case 58: {
                Color color;
                bool valid = false;
                // 58 is read only to step over its arguments; otherwise 58;5;1 would turn on blink
                // and bold.
                const int next = read_sgr_extended_color(params, i, color, valid);
                if (valid && p == 38) pen.fg = color;
                if (valid && p == 48) pen.bg = color;
                i = next;
                continue;
            }
            default:
                if (p < int(kSgrAttributeChanges.size())) {
                    const SgrAttributeChange change = kSgrAttributeChanges[std::size_t(p)];
                    pen.flags = std::uint16_t((pen.flags | change.on) & ~change.off);
                } else if (p >= 30 && p <= 37) {
                    pen.fg = Color::indexed(p - 30);
                } else if (p >= 40 && p <= 47) {
                    pen.bg = Color::indexed(p - 40);
                } else if (p >= 90 && p <= 97) {
                    pen.fg = Color::indexed(p - 90 + 8);
                } else if (p >= 100 && p <= 107) {
                    pen.bg = Color::indexed(p - 100 + 8);
                }
                break;
        }
        ++i;
    }
}

}  // namespace marivelt::terminal
