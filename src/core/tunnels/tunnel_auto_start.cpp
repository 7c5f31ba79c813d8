/*
 * Judges a rule by its local address: only loopback may start unattended, while other starts also
 * accept the address the user confirmed.
 */
#include "core/tunnels/tunnel_auto_start.h"

#include <QHostAddress>

namespace marivelt {

bool TunnelAutoStart::is_loopback(const QString& address) {
    const QString trimmed = address.trimmed();
    if (trimmed.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress parsed;
    return parsed.setAddress(trimmed) && parsed.isLoopback();
}

bool TunnelAutoStart::exposure_accepted(const PortForwardRule& rule) {
    const QString address = rule.bind_address.trimmed();
    if (address.isEmpty() || is_loopback(address)) return true;
    return rule.exposure_confirmed && rule.exposure_confirmed->trimmed() == address;
}

bool TunnelAutoStart::may_start(const PortForwardRule& rule) {
    return rule.auto_start && rule.id && is_loopback(rule.bind_address);
}

}  // namespace marivelt
