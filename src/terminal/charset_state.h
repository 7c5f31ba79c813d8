#pragma once

namespace marivelt::terminal {

// G0/G1 designations and which of them is active (SO selects G1, SI G0).
// Designation letters: 'B' US ASCII, '0' DEC special graphics, 'A' UK.
struct CharsetState {
    int active = 0;
    char g0 = 'B';
    char g1 = 'B';

    char current() const { return active == 0 ? g0 : g1; }
    // The character `ch` (printable ASCII) shows as under the active set.
    char32_t translate(char32_t ch) const;
    bool operator==(const CharsetState&) const = default;
};

}  // namespace marivelt::terminal
