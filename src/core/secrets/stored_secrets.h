#pragma once

#include <QByteArray>

#include <vector>

namespace marivelt {

class Database;
class DatabaseConnection;

// The secrets the vault keeps under its master key, taken as one set: carried from one key to another when
// the key changes, and listed to tell which key they are under.
class StoredSecrets {
public:
    // Re-encrypts every stored secret from one key to the other inside the caller's transaction. A value the
    // old key rejects and that is no token is taken for plaintext stored while locked and encrypted as it is;
    // a token under some third key stays unchanged. Returns how many values were carried.
    //
    // The rows keep their update times: a new key changes no content, and a row carried here must not win
    // over an edit of it made on another device. Sync tells the carried copy from the old key's copy of the
    // same time by which of them opens (SecretCheck).
    static int carry(DatabaseConnection& connection, const QByteArray& from_key, const QByteArray& to_key);
    // Every stored value that has the shape of a token, whatever its key.
    static std::vector<QByteArray> tokens(Database& database);
};

}  // namespace marivelt
