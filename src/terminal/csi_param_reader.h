#pragma once

#include "terminal/csi_params.h"

#include <algorithm>
#include <cstdint>

namespace marivelt::terminal {

// Reads the parameter bytes of a control sequence (digits, ';' and ':') into CsiParams, within its caps:
// past MAX_PARAMS parameters the rest are ignored, and every value stops at MAX_VALUE. The reader takes
// up where the params stand, so a sequence split across chunks reads the same; what it holds reaches the
// params on store(), which lets a sequence read at once keep its figures in registers.
class CsiParamReader {
public:
    // Reads the parameters of a sequence that has just begun (its params cleared).
    explicit CsiParamReader(CsiParams& params) : _params(params) {}
    // Reads on after what `params` hold; `overflow` says whether parameters were dropped already.
    CsiParamReader(CsiParams& params, bool overflow)
        : _params(params),
          _count(params.count),
          _value(params.count > 0 ? params.values[params.count - 1] : 0),
          _given(params.given_mask),
          _sub(params.sub_mask),
          _overflow(overflow) {}

    static bool is_parameter_byte(unsigned char c) { return (c >= '0' && c <= '9') || c == ';' || c == ':'; }

    void add(unsigned char c) {
        if (_overflow) return;
        if (_count == 0) _count = 1;  // the first parameter, empty so far
        if (c >= '0' && c <= '9') {
            // Over the cap a value stays over it and is cut where it is stored: the same figure as
            // capping at every digit, without making each digit wait on the last one's cap.
            if (_value <= CsiParams::MAX_VALUE) _value = _value * 10 + int(c - '0');
            _given |= 1u << (_count - 1);
            return;
        }
        if (_count >= CsiParams::MAX_PARAMS) {
            _overflow = true;
            return;
        }
        _params.values[_count - 1] = std::min(_value, CsiParams::MAX_VALUE);
        _value = 0;
        if (c == ':') _sub |= 1u << _count;
        ++_count;
    }

    // Writes what was read into the params; returns whether parameters were dropped over the cap.
    bool store() {
        if (_count > 0) _params.values[_count - 1] = std::min(_value, CsiParams::MAX_VALUE);
        _params.count = _count;
        _params.given_mask = _given;
        _params.sub_mask = _sub;
        return _overflow;
    }

private:
    CsiParams& _params;
    int _count = 0;
    int _value = 0;
    std::uint32_t _given = 0;
    std::uint32_t _sub = 0;
    bool _overflow = false;
};

}  // namespace marivelt::terminal
