#pragma once

#include <QString>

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
};

}  // namespace marivelt
