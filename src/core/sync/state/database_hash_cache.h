#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace marivelt {

// The database file's last hash, kept while no row changed through the process's
// connection, no other connection committed (its data version; in WAL mode such a write
// leaves the file alone until a checkpoint) and the file kept its size and modification
// time: hashing a large vault's
// file twice a run costs more than the rest of a run that has nothing to do.
class DatabaseHashCache {
public:
    struct Stamp {
        std::int64_t changes = -1;  // the connection's count of changed rows
        std::int64_t outside = -1;  // its PRAGMA data_version
        std::int64_t size = -1;
        std::int64_t modified_ns = -1;
        bool operator==(const Stamp&) const = default;
    };

    // Taken before the hash: a file that changes while it is hashed is hashed again
    // next time.
    static Stamp stamp(const QString& path, std::int64_t changes, std::int64_t outside);

    std::optional<QString> find(const Stamp& stamp) const;
    void keep(const Stamp& stamp, const QString& hash);

private:
    std::optional<Stamp> _stamp;
    QString _hash;
};

}  // namespace marivelt
