#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace marivelt {

class Database;

// Brings the database back to a pre-sync copy (PreSyncBackup), in place: SQLite's online
// backup writes the copy into the live connection under its lock, so no other descriptor
// of the live file is opened and every reader sees the whole copy or nothing. A copy
// whose key file (saved beside it) is not today's holds its secrets under a key the
// vault has left: they are carried to today's key on a working copy first, or nothing is
// brought back. Blocking.
class PreSyncRestore {
public:
    // How secrets of a copy under another key come back (the credential store's).
    struct CopyKeys {
        // Whether they can: the key file saved beside the copy opens with the password
        // the vault is unlocked with.
        std::function<bool(const QByteArray& key_file)> opens;
        // Carries the secrets of the database at `copy` from the key `password` opens in
        // `key_file` (the vault's own password when absent) to today's key, then runs
        // `then` while that key cannot change; false, with nothing done, when it cannot.
        std::function<bool(const QString& copy, const QByteArray& key_file, const std::optional<QString>& password,
                           const std::function<void()>& then)>
            carry;
        // Whether a stored token opens under today's key. With it, a copy whose secrets
        // cannot be carried still comes back: each of its secrets that does not open
        // takes the live row's, when that one opens, or is left out.
        std::function<bool(const QByteArray& token)> opens_token;
    };

    // What a restore left out: the copy's secrets that neither opened nor had a live
    // row's to take, and the copy's rows of them by table.
    struct Outcome {
        int secrets_left_out = 0;
        // The copy's secrets were under another key and came back carried to today's.
        bool carried = false;
    };

    // `copy_password` is the one the copy's secrets were under, when the user gave it.
    // Raises IoError for a copy that is missing or no database, StateError when its
    // secrets are under another key and can neither be carried nor left out, and the SQLite error of a step
    // that fails; the live database then keeps its content.
    static Outcome restore(Database& database, const QString& copy_path, const QString& key_path,
                           const CopyKeys& keys = {}, const std::optional<QString>& copy_password = std::nullopt);
    // Whether restore would bring the copy back with its secrets readable.
    static bool can_restore(const QString& copy_path, const QString& key_path, const CopyKeys& keys);
    // Whether restore would bring the copy back at all, its unreadable secrets left out.
    static bool can_restore_records(const QString& copy_path, const QString& key_path, const CopyKeys& keys);
    // The key file saved beside a copy.
    static QString key_file_of(const QString& copy_path);
};

}  // namespace marivelt
