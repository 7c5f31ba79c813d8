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
    // Whether carrying a value is an edit of its row. A change of password is: the rows' update times move,
    // so that sync carries the new ciphertext to the other devices. Taking a key that the other devices hold
    // already is not: an older row here must not win over a newer edit made elsewhere because of it.
    enum class Stamp { AS_EDIT, KEEP_TIMES };

    // Re-encrypts every stored secret from one key to the other inside the caller's transaction. A value the
    // old key rejects and that is no token is taken for plaintext stored while locked and encrypted as it is;
    // a token under some third key stays unchanged. Returns how many values were carried.
    static int carry(DatabaseConnection& connection, const QByteArray& from_key, const QByteArray& to_key, Stamp stamp);
    // Every stored value that has the shape of a token, whatever its key.
    static std::vector<QByteArray> tokens(Database& database);
};

}  // namespace marivelt
