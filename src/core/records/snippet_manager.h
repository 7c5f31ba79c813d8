#pragma once

#include "core/models/snippet.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace marivelt {

class Database;
class DatabaseConnection;

// Stores and lists snippet packages and snippets with their free-text tag names, keeping
// the sync bookkeeping of those rows. Database errors reach the caller unchanged.
class SnippetManager {
public:
    explicit SnippetManager(Database& db);

    std::int64_t create_package(const SnippetPackage& package);
    void update_package(const SnippetPackage& package);
    void delete_package(std::int64_t package_id);
    std::vector<SnippetPackage> list_packages(std::int64_t vault_id = 1);

    std::int64_t create_snippet(const Snippet& snippet);
    // A null tag list keeps the stored tags; an empty one removes them all.
    void update_snippet(const Snippet& snippet);
    void delete_snippet(std::int64_t snippet_id);
    std::optional<Snippet> get_snippet(std::int64_t snippet_id);
    std::vector<Snippet> list_snippets(std::int64_t vault_id = 1, std::optional<std::int64_t> package_id = std::nullopt,
                                       const QString& search = {});
    std::optional<std::int64_t> duplicate_snippet(std::int64_t snippet_id);
    void reorder_snippets(const std::vector<std::int64_t>& ordered_ids);
    QStringList list_all_tags();

private:
    static void replace_tags(DatabaseConnection& connection, std::int64_t snippet_id, const QStringList& tags);
    void attach_tags(std::vector<Snippet>& snippets, const std::string& snippet_filter, const DatabaseParams& params);

    Database& _db;
};

}  // namespace marivelt
