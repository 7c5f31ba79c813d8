/*
 * Moves a provider's token pair between memory and its sync_state row as one encrypted JSON text
 * with the members "access" and "refresh". Saving and loading take the key hold first, then check
 * the lock and only then touch the database, so the key cannot change between the encryption or
 * decryption and the row it belongs to. Clearing needs no key and only empties the column.
 */
#include "core/sync/signin/sync_token_store.h"

#include "core/database/database.h"
#include "core/secrets/credential_store.h"
#include "utils/logger.h"
#include "utils/spaced_json.h"

#include <nlohmann/json.hpp>

namespace marivelt {

namespace {

const Logger sync_token_store_log("marivelt.core.sync.sync_token_store");

}  // namespace

SyncTokenStore::SyncTokenStore(Database& db, CredentialStore& credential_store)
    : _db(db), _credentials(credential_store) {}

void SyncTokenStore::save_tokens(const QString& provider, const QString& access_token, const QString& refresh_token) {
    // Held from the encryption to the write: a re-key in between would leave the row under the old key.
    const CredentialStore::KeyHold held = _credentials.hold_key();
    if (!_credentials.is_unlocked()) {
        sync_token_store_log.warning("Vault locked — tokens not persisted");
        return;
    }
    // Both tokens go into one text, so a single column write replaces them together and a load
    // cannot pair a new access token with an old refresh token.
    nlohmann::ordered_json pair;
    pair["access"] = access_token.toStdString();
    pair["refresh"] = refresh_token.toStdString();
    const std::optional<QByteArray> encrypted =
        _credentials.encrypt_for_key_file(QByteArray::fromStdString(spaced_json(pair)));
    if (!encrypted) {
        sync_token_store_log.warning(
            "Tokens for %s not persisted: vault.key was replaced by one this session's password does not open; "
            "after the next start the sign-in stored with it is used, or sign in again",
            provider);
        return;
    }

    // Updating by id keeps the row's other columns, and a row whose tokens were cleared is found
    // here too and filled again.
    const std::optional<DatabaseRow> row = _db.fetchone("SELECT id FROM sync_state WHERE provider = ?", {provider});
    if (row) {
        _db.execute("UPDATE sync_state SET encrypted_tokens = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                    {*encrypted, (*row)[0].to_int()});
    } else {
        _db.execute("INSERT INTO sync_state (provider, encrypted_tokens) VALUES (?, ?)", {provider, *encrypted});
    }
    sync_token_store_log.info("Tokens saved for %s", provider);
}

std::optional<ProviderTokens> SyncTokenStore::load_tokens(const QString& provider) {
    const CredentialStore::KeyHold held = _credentials.hold_key();
    if (!_credentials.is_unlocked()) return std::nullopt;
    const std::optional<DatabaseRow> row =
        _db.fetchone("SELECT encrypted_tokens FROM sync_state WHERE provider = ?", {provider});
    // Three cases count as nothing stored and return without a warning: no row for the provider,
    // the NULL that clear_tokens leaves, and an empty value.
    if (!row) return std::nullopt;
    const DatabaseValue& value = (*row)[0];
    if (value.is_null()) return std::nullopt;
    const QByteArray encrypted = value.to_bytes();
    if (encrypted.isEmpty()) return std::nullopt;
    // Decryption, parsing and member access share one handler: text that is not JSON, or a missing
    // or non-text member, ends in the same warning and no tokens, so half a pair is never
    // returned.
    try {
        const std::string text = _credentials.decrypt_password(encrypted).toStdString();
        const nlohmann::json pair = nlohmann::json::parse(text);
        return ProviderTokens{QString::fromStdString(pair.at("access").get<std::string>()),
                              QString::fromStdString(pair.at("refresh").get<std::string>())};
    } catch (const std::exception&) {
        sync_token_store_log.warning("Failed to decrypt tokens for %s", provider);
        return std::nullopt;
    }
}

// Sets the column to NULL instead of deleting the row. Nothing is encrypted, so this also works
// while the vault is locked.
void SyncTokenStore::clear_tokens(const QString& provider) {
    _db.execute("UPDATE sync_state SET encrypted_tokens = NULL, updated_at = CURRENT_TIMESTAMP WHERE provider = ?",
                {provider});
    sync_token_store_log.info("Tokens cleared for %s", provider);
}

}  // namespace marivelt
