/*
 * Reads clipboard values from the configuration and turns a getter's exception into defaults, so a
 * bad setting never stops a session from opening.
 */
#include "protocols/clipboard_settings.h"

#include "base/config.h"
#include "utils/logger.h"

namespace marivelt {

namespace {

const Logger clipboard_settings_log("marivelt.protocols.clipboard_bridge");

}  // namespace

ClipboardBridge::Settings clipboard_settings(const ConfigManager& config) {
    ClipboardBridge::Settings settings;
    try {
        settings.enabled = config.get_bool("clipboard.enabled", true);
        // The setting counts units of 1024 bytes: 500 gives 512000, the same as kDefaultTextLimit.
        settings.text_limit = static_cast<qsizetype>(config.get_int("clipboard.text_size_limit_kb", 500)) * 1024;
    } catch (const std::exception& failure) {
        clipboard_settings_log.warning("ClipboardBridge: clipboard settings unreadable, defaults used: %s",
                                       failure.what());
        // A fresh value, so an `enabled` read before the failure is dropped too.
        return {};
    }
    return settings;
}

int vnc_paste_delay_ms(const ConfigManager& config) {
    try {
        return config.get_int("clipboard.vnc_paste_delay_ms", 5);
    } catch (const std::exception&) {
        return 5;
    }
}

}  // namespace marivelt
