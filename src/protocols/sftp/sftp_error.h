#pragma once

#include "utils/errors.h"

#include <string>

namespace marivelt {

// A failure answered by an SFTP server, with its status code.
class SftpError : public IoError {
public:
    enum Code : int { ok = 0, eof = 1, no_such_file = 2, permission_denied = 3, failure = 4, bad_message = 5 };

    SftpError(int code, const std::string& message) : IoError(message), _code(code) {}
    int code() const { return _code; }
    bool is_not_found() const { return _code == no_such_file; }
    bool is_permission_denied() const { return _code == permission_denied; }

private:
    int _code;
};

}  // namespace marivelt
