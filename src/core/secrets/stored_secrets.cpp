/*
 * Moves the vault's stored secrets from one master key to another and lists the stored tokens.
 * carry walks the secret columns over the caller's connection and passes each value to
 * carry_value, which decides whether it is re-encrypted, encrypted for the first time or left
 * alone. tokens reads the columns in SECRET_COLUMNS and returns the values shaped like tokens,
 * without decrypting them.
 */
#include "core/secrets/stored_secrets.h"

#include "core/database/database.h"
#include "utils/crypto.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <optional>
#include <string>

namespace marivelt {

namespace {

const Logger stored_secrets_log("marivelt.core.credential_store");

// Every column that holds a secret under the master key.
struct SecretColumn {
    const char* table;
    const char* column;
};
// Read by tokens only. carry names its columns itself, so a new secret column must be added in
// both places, or it would be listed but stay under the old key.
constexpr SecretColumn SECRET_COLUMNS[] = {
    {"identities", "encrypted_password"}, {"ssh_keys", "encrypted_private_key"},
    {"ssh_keys", "encrypted_passphrase"}, {"host_user_passwords", "encrypted_password"},
    {"sync_state", "encrypted_tokens"},
};

// How one stored value is carried from one key to another: its new token, or nothing when it must stay as it
// is (a token made under some other key, for example on another device; wrapping it again would hide it).
std::optional<QByteArray> carry_value(const QByteArray& value, const QByteArray& from_key, const QByteArray& to_key,
                                      const char* table) {
    // Decryption is tried first because the shape of a token does not tell which key made it. Only
    // InvalidTokenError leads on to the other cases; any other exception leaves carry and is for
    // the caller's transaction to deal with.
    try {
        QByteArray plain = decrypt(value, from_key);
        QByteArray token = encrypt(plain, to_key);
        secure_wipe(plain);
        return token;
    } catch (const InvalidTokenError&) {
    }
    if (looks_like_token(value)) {
        stored_secrets_log.warning("A value in %s is a token under another key — left unchanged", table);
        return std::nullopt;
    }
    stored_secrets_log.warning(
        "Data appears unencrypted (stored while vault was locked) — treating as plaintext for re-encryption");
    return encrypt(value, to_key);
}

}  // namespace

int StoredSecrets::carry(DatabaseConnection& connection, const QByteArray& from_key, const QByteArray& to_key) {
    int carried = 0;
    // Handles tables with a single secret column, one UPDATE for each carried value. Table and
    // column are joined into the SQL text, so they must be fixed names from the code, never input.
    auto carry_column = [&](const char* table, const char* column) {
        const std::string select =
            std::string("SELECT id, ") + column + " FROM " + table + " WHERE " + column + " IS NOT NULL";
        const std::string update = std::string("UPDATE ") + table + " SET " + column + " = ? WHERE id = ?";
        for (const auto& row : connection.fetchall(select)) {
            const auto token = carry_value(row[1].to_bytes(), from_key, to_key, table);
            if (!token) continue;
            connection.execute(update, {DatabaseValue(*token), DatabaseValue(row[0].to_int())});
            ++carried;
        }
    };

    carry_column("identities", "encrypted_password");

    // A null column has a null length, which does not satisfy the comparison, so a row is selected
    // only when at least one of its two values is non-empty.
    const auto keys = connection.fetchall(
        "SELECT id, encrypted_private_key, encrypted_passphrase FROM ssh_keys "
        "WHERE length(encrypted_private_key) > 0 OR length(encrypted_passphrase) > 0");
    for (const auto& row : keys) {
        DatabaseParams params;
        // Says whether the row needs writing, which differs from carried: clearing an empty value
        // to null changes the row but carries no secret.
        bool changed = false;
        for (int column = 1; column <= 2; ++column) {
            const QByteArray value = row[column].to_bytes();
            if (value.isEmpty()) {
                changed = changed || !row[column].is_null();
                params.emplace_back();
                continue;
            }
            const auto token = carry_value(value, from_key, to_key, "ssh_keys");
            changed = changed || token.has_value();
            if (token) ++carried;
            // A value that must stay is bound again unchanged, since the UPDATE sets both columns.
            // With an old-key private token and a null passphrase the parameters are the new
            // token, a null and the id, and carried rises by one.
            params.emplace_back(token ? *token : value);
        }
        // For example, a private key under a third key with a null passphrase changes nothing, so
        // no UPDATE runs.
        if (!changed) continue;
        params.emplace_back(row[0].to_int());
        connection.execute("UPDATE ssh_keys SET encrypted_private_key = ?, encrypted_passphrase = ? WHERE id = ?",
                           params);
    }

    carry_column("host_user_passwords", "encrypted_password");
    carry_column("sync_state", "encrypted_tokens");
    return carried;
}

std::vector<QByteArray> StoredSecrets::tokens(Database& database) {
    std::vector<QByteArray> values;
    for (const auto& secret : SECRET_COLUMNS) {
        const std::string select = std::string("SELECT ") + secret.column + " FROM " + secret.table + " WHERE " +
                                   secret.column + " IS NOT NULL";
        for (const auto& row : database.fetchall(select)) {
            QByteArray value = row[0].to_bytes();
            // Plaintext stored while the vault was locked is passed over, as it says nothing about
            // a key.
            if (looks_like_token(value)) values.push_back(std::move(value));
        }
    }
    return values;
}

}  // namespace marivelt
