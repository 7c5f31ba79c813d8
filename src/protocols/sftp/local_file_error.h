#pragma once

#include "utils/errors.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <QString>

namespace marivelt {

// A local file a transfer could not open, read or write, with the system's reason.
class LocalFileError : public IoError {
public:
    LocalFileError(int error_number, const QString& what)
        : IoError(what + ": " + QString::fromLocal8Bit(std::strerror(error_number))), _errno(error_number) {}
    // A refusal that is not about the system's reason (a file of the wrong kind).
    explicit LocalFileError(const QString& message) : IoError(message), _errno(0) {}

    int error_number() const { return _errno; }
    bool is_permission_denied() const { return _errno == EACCES || _errno == EPERM; }

private:
    int _errno;
};

}  // namespace marivelt
