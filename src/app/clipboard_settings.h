#pragma once

#include "protocols/clipboard_bridge.h"

namespace marivelt {

class ConfigManager;

// The clipboard settings a VNC session's bridge works with; unreadable ones give the defaults.
ClipboardBridge::Settings clipboard_settings(const ConfigManager& config);

}  // namespace marivelt
