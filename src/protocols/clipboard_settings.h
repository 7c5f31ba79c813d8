#pragma once

#include "protocols/clipboard_bridge.h"

namespace marivelt {

class ConfigManager;

// The clipboard settings a VNC session's bridge works with; unreadable ones give the defaults.
ClipboardBridge::Settings clipboard_settings(const ConfigManager& config);

// The pause between the characters of a VNC paste as typing; an unreadable setting gives 5 ms.
int vnc_paste_delay_ms(const ConfigManager& config);

}  // namespace marivelt
