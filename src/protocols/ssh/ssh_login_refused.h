#pragma once

#include "utils/errors.h"

namespace marivelt {

// The server turned every credential we offered down: what a caller tells apart from a lost
// connection, since only a new password can help then.
class SshLoginRefused : public IoError {
public:
    using IoError::IoError;
};

}  // namespace marivelt
