#pragma once

#include <QString>

namespace marivelt {

struct PortForwardRule;

// The note a tunnel row carries when its rule's address is not loopback: what the address
// opens, and whether this device's user has accepted it yet. Empty for a loopback rule.
QString tunnel_exposure_note(const PortForwardRule& rule);

// The mark put before such a row's name.
inline const QString TUNNEL_EXPOSURE_MARK = QStringLiteral("⚠");

}  // namespace marivelt
