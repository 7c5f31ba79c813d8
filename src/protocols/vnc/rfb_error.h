#pragma once

#include <stdexcept>
#include <string>

namespace marivelt {

// A VNC server broke the protocol or announced something the client refuses (an
// oversized screen or text, an answer it cannot parse).
class RfbError : public std::runtime_error {
public:
    explicit RfbError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace marivelt
