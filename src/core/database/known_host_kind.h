#pragma once

namespace marivelt {

// A trusted host holds two kinds of trust that stand apart: the SSH server's host key and the
// RDP server's TLS certificate, which is stored under this key type. One host name and port may
// hold one of each, so that trusting one never replaces or contradicts the other.
inline constexpr const char* RDP_CERTIFICATE_KEY_TYPE = "rdp-certificate";

// The kind of a `known_hosts` row, spelt exactly as the table's unique index spells it (an
// upsert names its conflict target by the same expression): 1 for an RDP certificate, 0 for an
// SSH host key.
inline constexpr const char* KNOWN_HOST_KIND_SQL = "(key_type = 'rdp-certificate')";

}  // namespace marivelt
