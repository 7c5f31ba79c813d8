#include "core/database/table_change_counts.h"

#include <sqlite3.h>

namespace marivelt {

namespace {

constexpr const char* KEY_CHANGE_FUNCTION = "marivelt_key_changed";

bool same_table_name(const std::string& left, const std::string& right) {
    return sqlite3_stricmp(left.c_str(), right.c_str()) == 0;
}

}  // namespace

void TableChangeCounts::install(sqlite3* handle) {
    {
        std::lock_guard guard(_mutex);
        ++_opening;
        _counted = 0;  // the connection's own count starts at zero too
        _watched.clear();
    }
    sqlite3_update_hook(handle, &TableChangeCounts::on_change, this);
    // Without the function no trigger may call it: every write of its table would fail.
    const bool counted = sqlite3_create_function(handle, KEY_CHANGE_FUNCTION, 1, SQLITE_UTF8, this,
                                                 &TableChangeCounts::on_key_change, nullptr, nullptr) == SQLITE_OK;
    std::lock_guard guard(_mutex);
    _can_watch = counted;
}

void TableChangeCounts::on_change(void* self, int operation, const char*, const char* table, long long) {
    auto& counts = *static_cast<TableChangeCounts*>(self);
    std::lock_guard guard(counts._mutex);
    ++counts._counted;
    Table& counted = counts.table_named(table);
    if (operation == SQLITE_INSERT) {
        ++counted.inserted;
    } else if (operation == SQLITE_DELETE) {
        ++counted.deleted;
    } else {
        ++counted.updated;
    }
}

void TableChangeCounts::on_key_change(sqlite3_context* context, int, sqlite3_value** values) {
    auto& counts = *static_cast<TableChangeCounts*>(sqlite3_user_data(context));
    const auto* name = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    if (!name) return;
    std::lock_guard guard(counts._mutex);
    ++counts.table_named(name).keys_changed;
}

TableChangeCounts::Table& TableChangeCounts::table_named(const char* name) {
    if (_last < _tables.size() && _tables[_last].name == name) return _tables[_last];
    for (std::size_t i = 0; i < _tables.size(); ++i) {
        if (_tables[i].name == name) {
            _last = i;
            return _tables[i];
        }
    }
    _tables.push_back({name});
    _last = _tables.size() - 1;
    return _tables.back();
}

bool TableChangeCounts::watch_keys(sqlite3* handle, const std::string& table) {
    {
        std::lock_guard guard(_mutex);
        if (!_can_watch) return false;
        if (_watched.contains(table)) return true;
    }
    // The names come from the entity descriptions, never from outside; quoted all the same.
    char* sql = sqlite3_mprintf(
        "CREATE TEMP TRIGGER IF NOT EXISTS \"marivelt_keys_%w\" AFTER UPDATE OF id, sync_uuid ON main.\"%w\" "
        "BEGIN SELECT %s(%Q); END",
        table.c_str(), table.c_str(), KEY_CHANGE_FUNCTION, table.c_str());
    const int rc = sqlite3_exec(handle, sql, nullptr, nullptr, nullptr);
    sqlite3_free(sql);
    // Should the trigger not come about (another statement of the connection in its
    // way), every change of the table counts until it does: a stamp that differs only
    // costs a cycle in full.
    if (rc != SQLITE_OK) return false;
    std::lock_guard guard(_mutex);
    _watched.insert(table);
    return true;
}

TableChangeStamp TableChangeCounts::stamp(sqlite3* handle, const std::vector<std::string>& tables,
                                          const std::vector<std::string>& referred) {
    std::vector<bool> watched;
    for (const std::string& table : referred) watched.push_back(watch_keys(handle, table));
    std::lock_guard guard(_mutex);
    TableChangeStamp stamp;
    stamp.opening = _opening;
    for (const Table& table : _tables) {
        for (const std::string& name : tables) {
            if (same_table_name(table.name, name)) stamp.rows += table.inserted + table.updated + table.deleted;
        }
        for (std::size_t i = 0; i < referred.size(); ++i) {
            if (!same_table_name(table.name, referred[i])) continue;
            stamp.rows += table.inserted + table.deleted + (watched[i] ? table.keys_changed : table.updated);
        }
    }
    // Changes the connection counted beyond those the hook saw (a delete that empties a
    // table at once, a table without row ids): taken as a change of every table.
    stamp.unseen = sqlite3_total_changes64(handle) - _counted;
    return stamp;
}

}  // namespace marivelt
