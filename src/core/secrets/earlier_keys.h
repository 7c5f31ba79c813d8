#pragma once

#include <QByteArray>

#include <optional>
#include <vector>

namespace marivelt {

// The keys that changes of the master key left behind, each kept as a token under a later
// key, one a line. A secret stored outside the database (the sync proxy's password in the
// settings) is carried to a new key after the change has been made; should the program end
// in between, the earlier key still opens it. A record holds the keys under the key now in
// use, and those under the key before it for a change that did not complete.
class EarlierKeys {
public:
    // The most earlier keys a record keeps; older ones are let go.
    static constexpr int MAX_KEYS = 8;

    // The earlier keys that `key` opens in the record, newest last.
    static std::vector<QByteArray> open(const QByteArray& record, const QByteArray& key);
    // The record once the key changes from `from_key` to `to_key`: what `from_key` opened, and
    // `from_key` itself, under `to_key`, beside the entries that `from_key` opens.
    static QByteArray after_change(const QByteArray& record, const QByteArray& from_key, const QByteArray& to_key);
    // The token under `key` of one made by `key` or by an earlier key of the record; none when
    // neither made it.
    static std::optional<QByteArray> bring_to(const QByteArray& token, const QByteArray& record, const QByteArray& key);
};

}  // namespace marivelt
