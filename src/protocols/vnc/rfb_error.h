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

// The server wants VNC Authentication and the connection has no password for it, or the server
// refused the one it sent.
class RfbPasswordError : public RfbError {
public:
    enum class Kind { missing, refused };
    RfbPasswordError(Kind kind, const std::string& message) : RfbError(message), _kind(kind) {}
    Kind kind() const { return _kind; }

private:
    Kind _kind;
};

}  // namespace marivelt
