#pragma once

#include <vector>

namespace marivelt {

// The statements that build the current schema: 17 tables in creation order, then the
// 20 indexes (created after the upgrade steps, which add and fill indexed columns).
const std::vector<const char*>& schema_table_statements();
const std::vector<const char*>& schema_index_statements();

}  // namespace marivelt
