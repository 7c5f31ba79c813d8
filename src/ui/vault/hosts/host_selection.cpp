/*
 * Gathers host rows with one query per chosen protocol, since a query takes a single protocol, and
 * joins the results in the order of the protocols.
 */
#include "ui/vault/hosts/host_selection.h"

#include <unordered_set>

namespace marivelt {

std::vector<HostRow> select_host_rows(HostManager& hosts, const QString& search, const QStringList& protocols,
                                      const std::vector<std::int64_t>& tag_ids) {
    if (protocols.size() <= 1) {
        return hosts.list_host_rows(1, std::nullopt, search, protocols.value(0), tag_ids);
    }
    std::vector<HostRow> selected;
    std::unordered_set<std::int64_t> taken;
    for (const QString& protocol : protocols) {
        for (HostRow& row : hosts.list_host_rows(1, std::nullopt, search, protocol, tag_ids)) {
            // insert() reports whether the id is new, so a host returned twice keeps its first
            // place.
            if (taken.insert(row.id).second) selected.push_back(std::move(row));
        }
    }
    return selected;
}

}  // namespace marivelt
