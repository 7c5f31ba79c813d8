#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_context;
struct sqlite3_value;

namespace marivelt {

// What a set of tables has been through on one connection. Two equal stamps of the same
// tables mean none of their rows changed in between.
struct TableChangeStamp {
    std::int64_t opening = 0;  // which opening of the connection
    std::int64_t rows = 0;     // rows changed in the tables
    std::int64_t unseen = 0;   // changes the connection counted that no table was seen taking
    bool operator==(const TableChangeStamp&) const = default;
};

// Counts row changes per table on a connection, from SQLite's update hook: cheap enough
// for every write, and it sees the rows that foreign keys and triggers change too. Of a
// table that is only referred to, the changes that matter are rows coming and going and
// rows whose id or sync_uuid changed; a temporary trigger counts the latter.
class TableChangeCounts {
public:
    // Starts counting the changes made through `handle`, a connection opened anew.
    void install(sqlite3* handle);

    // The stamp of every change to `tables` and of the key changes of `referred`. Called
    // under the connection's write lock: it creates the triggers it needs.
    TableChangeStamp stamp(sqlite3* handle, const std::vector<std::string>& tables,
                           const std::vector<std::string>& referred);

private:
    struct Table {
        std::string name;
        std::int64_t inserted = 0;
        std::int64_t updated = 0;
        std::int64_t deleted = 0;
        std::int64_t keys_changed = 0;  // updates of id or sync_uuid, once their trigger exists
    };

    static void on_change(void* self, int operation, const char* database, const char* table, long long row);
    static void on_key_change(sqlite3_context* context, int count, sqlite3_value** values);
    Table& table_named(const char* name);                        // under _mutex
    bool watch_keys(sqlite3* handle, const std::string& table);  // false: not watched this time

    mutable std::mutex _mutex;
    std::vector<Table> _tables;  // few: a linear search beats hashing the name
    std::size_t _last = 0;       // the table of the previous change, checked first
    std::int64_t _counted = 0;   // every change the hook saw on this opening
    std::int64_t _opening = 0;
    std::set<std::string> _watched;  // tables with a key trigger on this opening
    bool _can_watch = false;         // the triggers' function exists on this opening
};

}  // namespace marivelt
