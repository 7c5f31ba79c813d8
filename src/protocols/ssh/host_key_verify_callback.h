#pragma once

#include <QString>

#include <functional>

namespace marivelt {

// The hook through which the creator of an SSH connection decides on every host key a
// server presents. The decision function runs on the connecting worker thread and may
// block it while it asks the user.
class HostKeyVerifyCallback {
public:
    using VerifyFn =
        std::function<bool(const QString& hostname, int port, const QString& key_type, const QString& fingerprint)>;

    // Throws InvalidArgumentError for an empty function: a decision is required.
    explicit HostKeyVerifyCallback(VerifyFn verify_fn);

    // True trusts the key for this connection.
    bool verify(const QString& hostname, int port, const QString& key_type, const QString& fingerprint) const;

private:
    VerifyFn _verify_fn;
};

}  // namespace marivelt
