#include "utils/host_port.h"

namespace marivelt {

std::optional<int> parse_port(QStringView text) {
    if (text.isEmpty() || text.size() > 5) return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
    return value;
}

HostPort split_host_port(const QString& address) {
    if (address.startsWith(QLatin1Char('['))) {
        const qsizetype close = address.indexOf(QLatin1Char(']'));
        if (close > 0) {
            const QString host = address.mid(1, close - 1);
            const QStringView rest = QStringView(address).mid(close + 1);
            if (rest.isEmpty()) return {host, std::nullopt};
            if (rest.startsWith(QLatin1Char(':'))) {
                if (const auto port = parse_port(rest.mid(1))) return {host, port};
            }
        }
        return {address, std::nullopt};
    }
    const qsizetype colon = address.indexOf(QLatin1Char(':'));
    if (colon < 0 || colon != address.lastIndexOf(QLatin1Char(':'))) return {address, std::nullopt};
    if (const auto port = parse_port(QStringView(address).mid(colon + 1)); port && colon > 0) {
        return {address.left(colon), port};
    }
    return {address, std::nullopt};
}

}  // namespace marivelt
