#pragma once

#include "core/records/host_manager.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace marivelt {

// The hosts a host list shows for a search text, protocol chips and tag chips: filters
// combine with AND, protocols among themselves with OR (kept per protocol, in chip
// order), tags with AND. An empty search applies no text.
std::vector<HostRow> select_host_rows(HostManager& hosts, const QString& search, const QStringList& protocols,
                                      const std::vector<std::int64_t>& tag_ids);

}  // namespace marivelt
