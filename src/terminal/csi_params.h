#pragma once

#include <algorithm>
#include <cstdint>

namespace marivelt::terminal {

// The numeric parameters of one control sequence. Their number and every value
// are capped while parsing, so no remote input can make them unbounded.
struct CsiParams {
    static constexpr int MAX_PARAMS = 32;
    static constexpr int MAX_VALUE = 65535;

    int values[MAX_PARAMS] = {};
    std::uint32_t sub_mask = 0;    // bit i: value i followed a ':' (a sub-parameter)
    std::uint32_t given_mask = 0;  // bit i: value i had digits
    int count = 0;
    char private_marker = 0;  // one of < = > ? when the sequence began with it
    char intermediate = 0;    // the last intermediate byte, if any
    int intermediate_count = 0;

    // Value i, or `fallback` when absent or empty.
    int get(int i, int fallback) const { return i < count && (given_mask >> i & 1) ? values[i] : fallback; }
    // Value i as a count: absent or 0 means 1.
    int count_at(int i) const { return std::max(1, get(i, 1)); }
    bool is_sub(int i) const { return i < count && (sub_mask >> i & 1); }
};

}  // namespace marivelt::terminal
