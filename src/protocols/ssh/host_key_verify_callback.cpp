/*
 * Keeps the caller's decision function and passes each presented host key to it; an empty function
 * is refused on construction, so verify() calls it without a test.
 */
#include "protocols/ssh/host_key_verify_callback.h"

#include "utils/errors.h"

namespace marivelt {

HostKeyVerifyCallback::HostKeyVerifyCallback(VerifyFn verify_fn) : _verify_fn(std::move(verify_fn)) {
    if (!_verify_fn) throw InvalidArgumentError("A host-key callback needs a decision function");
}

bool HostKeyVerifyCallback::verify(const QString& hostname, int port, const QString& key_type,
                                   const QString& fingerprint) const {
    return _verify_fn(hostname, port, key_type, fingerprint);
}

}  // namespace marivelt
