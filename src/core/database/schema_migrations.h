#pragma once

#include <QString>

namespace marivelt {

class DatabaseConnection;

// Brings database files of older layouts up to the current one. Each step reads the
// file's own table information to decide whether it is needed, so an up-to-date file
// is left unchanged. Run by Database::initialize after the tables and the seed row and
// before the indexes.
class SchemaMigrations {
public:
    static void run(DatabaseConnection& connection);

private:
    static void add_snippet_color(DatabaseConnection& connection);
    static void convert_snippet_tags_to_names(DatabaseConnection& connection);
    static void retire_deleted_ids(DatabaseConnection& connection, const QString& table);
    static void key_trusted_hosts_by_kind(DatabaseConnection& connection);
    static void add_missing_columns(DatabaseConnection& connection);
    static void fill_times(DatabaseConnection& connection);
    static void fill_sync_uuids(DatabaseConnection& connection);
};

}  // namespace marivelt
