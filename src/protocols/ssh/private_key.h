#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <type_traits>

namespace marivelt {

// Shared ownership of a libssh private-key object (as opened by the keychain), so a key
// can be handed to a connection that outlives the caller's copy. Empty means no key.
class PrivateKey {
public:
    PrivateKey() = default;

    // Takes ownership of `key` (freed with ssh_key_free when the last copy goes).
    static PrivateKey adopt(ssh_key key) {
        PrivateKey result;
        if (key) result._key.reset(key, ssh_key_free);
        return result;
    }

    ssh_key get() const { return _key.get(); }
    explicit operator bool() const { return static_cast<bool>(_key); }

private:
    std::shared_ptr<std::remove_pointer_t<ssh_key>> _key;
};

}  // namespace marivelt
