/*
 * Fills the table that maps a CSI final character to its handler. Each handler checks the private
 * marker and intermediates first, then reads its parameters and calls one Screen operation, or a
 * short series of them. A sequence whose form a checking handler doesn't accept is dropped without
 * effect, so variants that share a final character don't trigger the wrong operation.
 */
#include "terminal/base_csi_table.h"

#include "terminal/modes.h"

#include <algorithm>

namespace marivelt::terminal {

namespace {

// The guard for ordinary sequences: "CSI 5 A" passes, while "CSI ? 5 A" or one with an
// intermediate does not.
bool plain(const CsiParams& p) {
    return p.private_marker == 0 && p.intermediate_count == 0;
}

// The handler shapes most sequences share: one operation fed the first parameter, read as a count (absent
// or 0 is 1), as a 1-based position, or as a selector (absent is 0). Instantiated per operation, so each
// table entry stays one direct call.
template <void (Screen::*op)(int)>
void with_count(Screen& s, const CsiParams& p) {
    if (plain(p)) (s.*op)(p.count_at(0));
}

template <void (Screen::*op)(int)>
void with_position(Screen& s, const CsiParams& p) {
    if (plain(p)) (s.*op)(p.get(0, 1));
}

template <void (Screen::*op)(int)>
void with_selector(Screen& s, const CsiParams& p) {
    if (plain(p)) (s.*op)(p.get(0, 0));
}

// Erasing also accepts the '?' (selective) form.
template <void (Screen::*op)(int)>
void erase_with_selector(Screen& s, const CsiParams& p) {
    // Both forms reach the same operation with the same selector, so "CSI ? 2 J" erases just as
    // "CSI 2 J" does.
    if (p.intermediate_count == 0 && (p.private_marker == 0 || p.private_marker == '?')) (s.*op)(p.get(0, 0));
}

template <void (Screen::*op)(int)>
void cursor_then_column_one(Screen& s, const CsiParams& p) {
    if (!plain(p)) return;
    (s.*op)(p.count_at(0));
    // The vertical move comes first, then the return to the line's start: "CSI 3 E" is
    // cursor_down(3) followed by carriage_return().
    s.carriage_return();
}

void cursor_position(Screen& s, const CsiParams& p) {
    if (plain(p)) s.cursor_position(p.get(0, 1), p.get(1, 1));
}

// Every parameter is a mode: private ones with '?', standard ones (0 is none) without.
template <void (Screen::*op)(int)>
void change_modes(Screen& s, const CsiParams& p) {
    if (p.intermediate_count) return;
    // Runs at least once, so a bare "CSI h" is read as mode 0 and skipped by the test below. "CSI
    // 4;20 h" calls the operation for 4 and then for 20.
    for (int i = 0; i < std::max(1, p.count); ++i) {
        if (p.private_marker == '?') {
            (s.*op)(modes::private_mode(p.get(i, 0)));
        } else if (p.private_marker == 0 && p.get(i, 0) > 0) {
            (s.*op)(p.get(i, 0));
        }
    }
}

}  // namespace

Stream::CsiTable make_base_csi_table() {
    Stream::CsiTable t{};
    // Final characters start at 0x40, so '@' is slot 0, 'A' slot 1 and 'm' slot 45. A character
    // below '@' would wrap to a huge index.
    auto at = [&t](char final_char) -> Stream::CsiHandler& { return t[std::size_t(final_char - 0x40)]; };
    at('@') = with_count<&Screen::insert_characters>;
    at('A') = with_count<&Screen::cursor_up>;
    at('B') = with_count<&Screen::cursor_down>;
    at('C') = with_count<&Screen::cursor_forward>;
    at('D') = with_count<&Screen::cursor_back>;
    at('E') = cursor_then_column_one<&Screen::cursor_down>;
    at('F') = cursor_then_column_one<&Screen::cursor_up>;
    at('G') = with_position<&Screen::cursor_to_column>;
    at('H') = cursor_position;
    at('I') = with_count<&Screen::tab_forward>;
    at('J') = erase_with_selector<&Screen::erase_in_display>;
    at('K') = erase_with_selector<&Screen::erase_in_line>;
    at('L') = with_count<&Screen::insert_lines>;
    at('M') = with_count<&Screen::delete_lines>;
    at('P') = with_count<&Screen::delete_characters>;
    at('X') = with_count<&Screen::erase_characters>;
    at('Z') = with_count<&Screen::tab_backward>;
    at('`') = with_position<&Screen::cursor_to_column>;
    at('a') = with_count<&Screen::cursor_forward>;
    at('b') = with_count<&Screen::repeat_last>;
    at('d') = with_position<&Screen::cursor_to_line>;
    at('e') = with_count<&Screen::cursor_down>;
    at('f') = cursor_position;
    at('g') = with_selector<&Screen::clear_tab_stop>;
    at('h') = change_modes<&Screen::set_mode>;
    at('l') = change_modes<&Screen::reset_mode>;
    // Passes the whole parameter list on, marker and intermediates included, since this entry
    // filters nothing itself.
    at('m') = [](Screen& s, const CsiParams& p) { s.select_graphic_rendition(p); };
    at('p') = [](Screen& s, const CsiParams& p) {
        // Soft reset is "CSI ! p"; other sequences ending in 'p' are ignored here.
        if (p.private_marker == 0 && p.intermediate_count == 1 && p.intermediate == '!') s.soft_reset();
    };
    at('r') = [](Screen& s, const CsiParams& p) {
        // Absent margins are passed as 0, leaving set_margins to choose what they mean.
        if (plain(p)) s.set_margins(p.get(0, 0), p.get(1, 0));
    };
    at('s') = [](Screen& s, const CsiParams& p) {
        // Parameters rule out a save, because "CSI left;right s" sets horizontal margins on
        // terminals that have them.
        if (plain(p) && p.count == 0) s.save_cursor();
    };
    at('u') = [](Screen& s, const CsiParams& p) {
        if (plain(p)) s.restore_cursor();
    };
    return t;
}

}  // namespace marivelt::terminal
