#pragma once

#include "core/sync/payloads/sync_entity.h"

#include <string>
#include <vector>

namespace marivelt {

// Whether two values have the same canonical text (compact, sorted keys, non-ASCII
// escaped), decided without writing either text: integers equal by value whatever
// their signedness, a whole float never equal to an integer, objects equal whatever
// their member order. `ignored` names members of the outermost object that do not count.
bool canonically_equal(const PayloadJson& left, const PayloadJson& right, const std::vector<std::string>& ignored = {});

}  // namespace marivelt
