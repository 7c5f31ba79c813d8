#pragma once

#include "core/sync/payloads/sync_entity.h"

#include <QByteArray>

#include <functional>
#include <optional>

namespace marivelt {

// Reads the secrets of two copies of one record under the key this device holds now.
// A change of master password gives every secret new bytes without changing what it
// holds, and keeps the rows' times: the merge then meets two copies of one time, the
// old key's and the new key's, and must keep the one this device can read; and two
// copies whose secrets differ only in their bytes are the same content.
class SecretCheck {
public:
    // The plaintext of a stored token under this device's key; none when the token does
    // not open (another key, or no key while the vault is locked). Called off the GUI
    // thread.
    using Open = std::function<std::optional<QByteArray>(const QByteArray& token)>;

    SecretCheck() = default;
    explicit SecretCheck(Open open) : _open(std::move(open)) {}

    explicit operator bool() const { return static_cast<bool>(_open); }

    // Whether every secret field of the record opens; an absent, null or empty one
    // holds no secret. True without a way to open.
    bool opens(const SyncEntity& entity, const PayloadJson& record) const;
    // Whether the secret fields of both copies hold the same plaintexts (equal bytes
    // hold the same, whatever opens). False when a differing pair does not open.
    bool same_secrets(const SyncEntity& entity, const PayloadJson& one, const PayloadJson& other) const;

private:
    std::optional<QByteArray> plaintext(const PayloadJson* value) const;

    Open _open;
};

}  // namespace marivelt
