/*
 * Words the note for a rule whose trimmed bind address is neither empty nor loopback, and adds a
 * second sentence while this device has not accepted the exposure.
 */
#include "ui/port_forward/tunnel_exposure_note.h"

#include "core/records/port_forward_manager.h"
#include "core/tunnels/tunnel_auto_start.h"

namespace marivelt {

QString tunnel_exposure_note(const PortForwardRule& rule) {
    const QString address = rule.bind_address.trimmed();
    if (address.isEmpty() || TunnelAutoStart::is_loopback(address)) return {};
    // For a remote rule the address is where connections are handed on; other directions listen on
    // it.
    QString note = rule.direction == QLatin1String("remote")
                       ? QStringLiteral("Connects to %1, not to loopback.").arg(address)
                       : QStringLiteral("Listens on %1, not on loopback: other machines can reach it.").arg(address);
    if (!TunnelAutoStart::exposure_accepted(rule)) {
        note += QStringLiteral(" Not accepted on this device: open the rule in the editor and save it to allow it.");
    }
    return note;
}

}  // namespace marivelt
