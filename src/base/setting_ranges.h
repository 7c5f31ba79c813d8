#pragma once

#include "base/config.h"

#include <algorithm>

namespace marivelt {

// A number the settings pages let the user choose: its key, the range its page allows
// and the value it has when nothing is stored.
struct SettingRange {
    const char* key;
    int minimum;
    int maximum;
    int fallback;
};

// The ranges of the numbers that size what the program builds. The pages offer these
// ranges, and every use holds the stored value to them: a settings file edited by hand
// or pulled from another device may hold any number.
namespace setting_ranges {
inline constexpr SettingRange UI_FONT_SIZE{"appearance.ui_font_size", 10, 20, 13};
inline constexpr SettingRange TERMINAL_FONT_SIZE{"terminal.font_size", 8, 32, 13};
inline constexpr SettingRange TERMINAL_SCROLLBACK{"terminal.scrollback", 100, 100000, 10000};
}  // namespace setting_ranges

// The stored value (else the defaults file's, else the range's fallback) held to the range.
inline int bounded_setting(const ConfigManager& config, const SettingRange& range) {
    return std::clamp(config.get_int(range.key, range.fallback), range.minimum, range.maximum);
}

}  // namespace marivelt
