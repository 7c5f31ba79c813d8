/*
 * Reads the clipboard switch and text limit from the configuration into a bridge settings value.
 */
#include "app/clipboard_settings.h"

#include "app/config.h"
#include "utils/logger.h"

namespace marivelt {

namespace {

const Logger log("marivelt.protocols.clipboard_bridge");

}  // namespace

ClipboardBridge::Settings clipboard_settings(const ConfigManager& config) {
    ClipboardBridge::Settings settings;
    try {
        settings.enabled = config.get_bool("clipboard.enabled", true);
        // Kilobytes become bytes: 500 gives 512000. The cast comes first, so the product is
        // computed in qsizetype.
        settings.text_limit = static_cast<qsizetype>(config.get_int("clipboard.text_size_limit_kb", 500)) * 1024;
    } catch (const std::exception& failure) {
        log.warning("ClipboardBridge: clipboard settings unreadable, defaults used: %s", failure.what());
        // A fresh value, so a switch read before the failure is dropped too.
        return {};
    }
    return settings;
}

}  // namespace marivelt
