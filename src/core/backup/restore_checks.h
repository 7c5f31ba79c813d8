#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace marivelt {

// Decides whether members staged from a backup archive can be put in place: a file that this program
// could not open would otherwise replace the user's working data. Each check raises InvalidArgumentError
// with a message naming the member.
class RestoreChecks {
public:
    // The file must be an intact SQLite database holding every table of the current schema, whose layout
    // the upgrade steps accept. It is brought to the current layout in place.
    static void check_database(const QString& path);
    // The file must be a vault key file in one of its two layouts.
    static void check_key_file(const QString& path);

    // Whether the running vault's key opens a token; absent while that key is not at hand (a locked vault).
    using KeyProbe = std::function<std::optional<bool>(const QByteArray& token)>;
    // For a database restored without a key file of its own, under the live one: the live key must open one
    // of its secrets, else every password and key in it would be unreadable. A database without secrets
    // passes. An empty probe counts as a locked vault.
    static void check_secrets_open(const QString& path, const KeyProbe& live_key);
};

}  // namespace marivelt
