/*
 * Keeps a history of keys as text, one token a line, and carries secrets along it. Reading drops
 * lines that don't look like tokens and decrypts those matching the given key. A key change reads
 * the history under the old key, appends that key and encrypts the result under the new one;
 * carrying a token uses the same reading to find a key that opens it. The caller stores the
 * returned record.
 */
#include "core/secrets/earlier_keys.h"

#include "utils/crypto.h"

#include <QList>

namespace marivelt {

namespace {

// Entries of a record: what a record of MAX_KEYS under two keys holds, no more.
QList<QByteArray> entries_of(const QByteArray& record) {
    QList<QByteArray> entries;
    for (const QByteArray& line : record.split('\n')) {
        // The cap is 2 * 8 + 2 = 18 entries. after_change puts the new key's entries first, so a
        // cut costs the old key's entries at the tail.
        if (entries.size() >= 2 * EarlierKeys::MAX_KEYS + 2) break;
        const QByteArray entry = line.trimmed();
        if (looks_like_token(entry)) entries.append(entry);
    }
    return entries;
}

void wipe_all(std::vector<QByteArray>& keys) {
    for (QByteArray& key : keys) secure_wipe(key);
    keys.clear();
}

}  // namespace

std::vector<QByteArray> EarlierKeys::open(const QByteArray& record, const QByteArray& key) {
    std::vector<QByteArray> keys;
    if (key.isEmpty()) return keys;
    for (const QByteArray& entry : entries_of(record)) {
        if (!token_matches_key(entry, key)) continue;
        try {
            // An entry that matches the key but fails to decrypt is skipped, so the remaining keys
            // still open.
            keys.push_back(decrypt(entry, key));
        } catch (const InvalidTokenError&) {
        }
    }
    return keys;
}

QByteArray EarlierKeys::after_change(const QByteArray& record, const QByteArray& from_key, const QByteArray& to_key) {
    std::vector<QByteArray> keys = open(record, from_key);
    keys.push_back(from_key);
    // With 8 keys opened, adding from_key makes 9, so first is 1 and the oldest is dropped;
    // from_key, being last, stays.
    const std::size_t first = keys.size() > std::size_t(MAX_KEYS) ? keys.size() - MAX_KEYS : 0;
    QByteArray next;
    try {
        for (std::size_t index = first; index < keys.size(); ++index) next += encrypt(keys[index], to_key) + '\n';
    } catch (...) {
        wipe_all(keys);
        throw;
    }
    wipe_all(keys);
    // Should the change not complete, the key left in place still reads its own entries.
    for (const QByteArray& entry : entries_of(record)) {
        if (token_matches_key(entry, from_key)) next += entry + '\n';
    }
    return next;
}

std::optional<QByteArray> EarlierKeys::bring_to(const QByteArray& token, const QByteArray& record,
                                                const QByteArray& key) {
    if (key.isEmpty() || !looks_like_token(token)) return std::nullopt;
    if (token_matches_key(token, key)) return token;
    std::vector<QByteArray> keys = open(record, key);
    std::optional<QByteArray> carried;
    // Newest first: a secret is most likely under the key just left.
    for (auto earlier = keys.rbegin(); earlier != keys.rend() && !carried; ++earlier) {
        if (!token_matches_key(token, *earlier)) continue;
        try {
            QByteArray plain = decrypt(token, *earlier);
            carried = encrypt(plain, key);
            secure_wipe(plain);
        } catch (const InvalidTokenError&) {
        }
    }
    wipe_all(keys);
    return carried;
}

}  // namespace marivelt
