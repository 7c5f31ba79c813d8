#pragma once

#include "utils/crypto.h"

namespace marivelt::test {

// Derives master keys in a thousand rounds while it lives, and in the program's own count again after:
// a test that sets up a vault of its own for every case would spend most of its time deriving keys.
class FastKeyDerivation {
public:
    FastKeyDerivation() { set_kdf_iterations_for_testing(1000); }
    ~FastKeyDerivation() { set_kdf_iterations_for_testing(PBKDF2_ITERATIONS); }
    FastKeyDerivation(const FastKeyDerivation&) = delete;
    FastKeyDerivation& operator=(const FastKeyDerivation&) = delete;
};

}  // namespace marivelt::test
