#pragma once

#include "core/records/port_forward_manager.h"

#include <QString>

namespace marivelt {

// Which rules may start on their own when a terminal to their host connects. A rule whose
// local address is not loopback would open a port to the network without anyone pressing
// Start (a rule may also have arrived by sync), so it waits for the user.
class TunnelAutoStart {
public:
    // "localhost", 127.0.0.0/8 and ::1.
    static bool is_loopback(const QString& address);
    static bool may_start(const PortForwardRule& rule);
    // Whether the rule may start at all: its address is loopback, or the user of this device accepted
    // exactly this address in the rule editor.
    static bool exposure_accepted(const PortForwardRule& rule);
};

}  // namespace marivelt
