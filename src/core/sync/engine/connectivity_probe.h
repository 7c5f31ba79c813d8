#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>

namespace marivelt {

class AbstractCloudProvider;

// A HEAD request to the provider's check address through its own client and proxy.
// Any answer below 500 (4xx included) means online; 500 and up, or any failure within
// the time-out (refused, silent, unresolvable), means offline.
QCoro::Task<bool> probe_connectivity(AbstractCloudProvider& provider,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace marivelt
