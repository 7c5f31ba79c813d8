#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace marivelt {

// An address split into its host and the port it carries, if any.
struct HostPort {
    QString host;
    std::optional<int> port;  // absent when the address names no (valid) port

    bool operator==(const HostPort&) const = default;
};

// A port: ASCII digits only (no sign, blank or other digit forms), from 1 to 65535.
std::optional<int> parse_port(QStringView text);

// Splits "host:port" and "[address]:port". Rules:
// - "host" and "1.2.3.4" carry no port;
// - "host:2222" and "1.2.3.4:2222" split at the one colon;
// - a bare IPv6 literal ("::1", "fe80::1", "2001:db8::22") is never split, even when it
//   ends in a colon and digits: more than one colon means the whole text is the host;
// - "[::1]:2222" gives host "::1" and port 2222; "[::1]" gives host "::1" alone;
// - when the text after the colon is not a valid port ("host:", "host:0", "host:99999",
//   "host:22a"), nothing is split: the whole address is the host and there is no port.
HostPort split_host_port(const QString& address);

}  // namespace marivelt
