#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

namespace marivelt {

// The protocols a host can have, in the order of the filter chips.
inline const QStringList ALL_PROTOCOLS = {QStringLiteral("ssh"), QStringLiteral("rdp"), QStringLiteral("vnc"),
                                          QStringLiteral("telnet"), QStringLiteral("serial")};

// The colour of a protocol's chip and row tile; invalid for a protocol outside the list.
inline QColor protocol_color(const QString& protocol) {
    if (protocol == QLatin1String("ssh")) return QColor(0x22, 0xc5, 0x5e);
    if (protocol == QLatin1String("rdp")) return QColor(0x3b, 0x82, 0xf6);
    if (protocol == QLatin1String("vnc")) return QColor(0xf5, 0x9e, 0x0b);
    if (protocol == QLatin1String("telnet")) return QColor(0xef, 0x44, 0x44);
    if (protocol == QLatin1String("serial")) return QColor(0xec, 0x48, 0x99);
    return {};
}

}  // namespace marivelt
