#pragma once

#include <chrono>
#include <functional>

namespace marivelt {

// How long what a server said of a file to read is trusted, and how long an open may take:
// opening a FIFO blocks the server until a writer comes. `now` is a seam for tests.
struct SftpReadChecks {
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::chrono::milliseconds status_lifetime = std::chrono::seconds(3);
    std::chrono::milliseconds open_answer = std::chrono::seconds(30);
};

}  // namespace marivelt
