/*
 * Stores snippet packages, snippets and their tags through one shared Database. Each write takes
 * its column list from a record table, and the values follow in the same order, so list and
 * parameters must grow together. A create adds a fresh sync_uuid, while an update stamps the edit
 * time and leaves that identifier alone. Tags live in a table of their own: replace_tags rewrites
 * them inside the snippet's connection callback, and attach_tags fills them in after a read.
 * Duplicating goes through get_snippet and create_snippet, so the copy follows the same path as a
 * new snippet.
 */
#include "core/records/snippet_manager.h"

#include "core/database/case_folding.h"
#include "core/database/database.h"
#include "core/database/edit_time.h"
#include "core/database/like_pattern.h"
#include "core/records/host_manager.h"

#include <unordered_map>

namespace marivelt {

namespace {

// Columns that an edit may overwrite. sync_uuid is left out on purpose: create_package appends it,
// so an update cannot replace the identity of a stored row.
const RecordTable<SnippetPackage>::Columns& package_write_columns() {
    static const auto columns = snippet_package_table().pick({"vault_id", "name", "icon", "sort_order"});
    return columns;
}

// The snippet counterpart. Tags are absent because they are rows of snippet_tags, not a column
// written here.
const RecordTable<Snippet>::Columns& snippet_write_columns() {
    static const auto columns = snippet_table().pick(
        {"vault_id", "package_id", "name", "script", "description", "run_as_sudo", "color_label", "sort_order"});
    return columns;
}

}  // namespace

SnippetManager::SnippetManager(Database& db) : _db(db) {}

// Packages --------------------------------------------------------------------------

std::int64_t SnippetManager::create_package(const SnippetPackage& package) {
    auto columns = package_write_columns();
    // Appended last so that params.back() below is its value; whatever sync_uuid the caller set is
    // replaced by a new one.
    columns.push_back(snippet_package_table().pick({"sync_uuid"}).front());
    DatabaseParams params = RecordTable<SnippetPackage>::values(package, columns);
    params.back() = new_sync_uuid();
    return _db.execute(snippet_package_table().insert_sql(columns), params).last_row_id;
}

void SnippetManager::update_package(const SnippetPackage& package) {
    if (!package.id) return;
    DatabaseParams params = RecordTable<SnippetPackage>::values(package, package_write_columns());
    // The id goes after the column values because the WHERE placeholder is the last one in the
    // statement.
    params.emplace_back(*package.id);
    _db.execute("UPDATE snippet_packages SET " + RecordTable<SnippetPackage>::assignments(package_write_columns()) +
                    ", " + SET_EDIT_TIME + " WHERE id = ?",
                params);
}

void SnippetManager::delete_package(std::int64_t package_id) {
    _db.delete_synced("snippet_packages", "snippet_packages", "id = ?", {package_id});
}

std::vector<SnippetPackage> SnippetManager::list_packages(std::int64_t vault_id) {
    return snippet_package_table().read_all(
        _db.fetchall("SELECT " + snippet_package_table().select_list() +
                         " FROM snippet_packages WHERE vault_id = ? ORDER BY sort_order, name",
                     {vault_id}));
}

// Snippets --------------------------------------------------------------------------

std::int64_t SnippetManager::create_snippet(const Snippet& snippet) {
    auto columns = snippet_write_columns();
    // Must stay the last column, since the generated identifier is written over params.back().
    columns.push_back(snippet_table().pick({"sync_uuid"}).front());
    DatabaseParams params = RecordTable<Snippet>::values(snippet, columns);
    params.back() = new_sync_uuid();
    // The insert and the tag rows use the same connection, because the tags need the id that the
    // insert has just given.
    return _db.connection([&](DatabaseConnection& connection) {
        const auto id = connection.execute(snippet_table().insert_sql(columns), params).last_row_id;
        // A new row has no tags to remove, so a null and an empty list both need no work.
        if (snippet.tags && !snippet.tags->isEmpty()) replace_tags(connection, id, *snippet.tags);
        return id;
    });
}

void SnippetManager::update_snippet(const Snippet& snippet) {
    if (!snippet.id) return;
    DatabaseParams params = RecordTable<Snippet>::values(snippet, snippet_write_columns());
    params.emplace_back(*snippet.id);
    _db.connection([&](DatabaseConnection& connection) {
        connection.execute("UPDATE snippets SET " + RecordTable<Snippet>::assignments(snippet_write_columns()) + ", " +
                               SET_EDIT_TIME + " WHERE id = ?",
                           params);
        // An empty list still gets here: replace_tags then runs its DELETE and inserts nothing.
        if (snippet.tags) replace_tags(connection, *snippet.id, *snippet.tags);
    });
}

// Replaces the whole set: deletes the stored rows, then inserts the given names trimmed. Blank
// names are dropped, and OR IGNORE skips a row that would break a uniqueness constraint instead of
// failing the whole save. The caller supplies the connection, so this joins the write of the
// snippet itself.
void SnippetManager::replace_tags(DatabaseConnection& connection, std::int64_t snippet_id, const QStringList& tags) {
    connection.execute("DELETE FROM snippet_tags WHERE snippet_id = ?", {snippet_id});
    for (const QString& tag : tags) {
        const QString name = tag.trimmed();
        if (name.isEmpty()) continue;
        connection.execute("INSERT OR IGNORE INTO snippet_tags (snippet_id, name) VALUES (?, ?)", {snippet_id, name});
    }
}

void SnippetManager::delete_snippet(std::int64_t snippet_id) {
    _db.connection([&](DatabaseConnection& connection) {
        // An unknown id ends here, before any reference is cleared or deletion recorded.
        if (!connection.fetchone("SELECT 1 FROM snippets WHERE id = ?", {snippet_id})) return;
        // References to the snippet are cleared while its row still exists, on the same connection
        // as the delete.
        HostManager::clear_snippet_references(connection, snippet_id);
        connection.delete_synced("snippets", "snippets", "id = ?", {snippet_id});
    });
}

std::optional<Snippet> SnippetManager::get_snippet(std::int64_t snippet_id) {
    // Read as a list of at most one, so that attach_tags serves single reads and listings alike.
    std::vector<Snippet> found = snippet_table().read_all(
        _db.fetchall("SELECT " + snippet_table().select_list() + " FROM snippets WHERE id = ?", {snippet_id}));
    if (found.empty()) return std::nullopt;
    attach_tags(found, "id = ?", {snippet_id});
    return std::move(found.front());
}

std::vector<Snippet> SnippetManager::list_snippets(std::int64_t vault_id, std::optional<std::int64_t> package_id,
                                                   const QString& search) {
    // The condition and its parameters are built side by side and used twice, for the snippets and
    // then for their tags. With vault 1, package 4 and a search text there are five parameters: 1,
    // 4 and the pattern three times.
    std::string where = "vault_id = ?";
    DatabaseParams params{vault_id};
    // Without a package the listing covers the whole vault, including snippets that are in no
    // package.
    if (package_id) {
        where += " AND package_id = ?";
        params.emplace_back(*package_id);
    }
    if (!search.isEmpty()) {
        where += std::string(" AND (casefold(name) LIKE ?") + LIKE_ESCAPE + " OR casefold(script) LIKE ?" +
                 LIKE_ESCAPE + " OR casefold(description) LIKE ?" + LIKE_ESCAPE + ")";
        // One pattern for each LIKE above; a further searched column needs this count raised too.
        for (int i = 0; i < 3; ++i) params.emplace_back(folded_contains_pattern(search));
    }
    std::vector<Snippet> snippets = snippet_table().read_all(_db.fetchall(
        "SELECT " + snippet_table().select_list() + " FROM snippets WHERE " + where + " ORDER BY sort_order, name",
        params));
    attach_tags(snippets, where, params);
    return snippets;
}

// Loads the tags of all given snippets with one query instead of one per snippet. The filter is
// the condition that selected them, repeated in a subselect, so its placeholders must match
// params. It is joined into the SQL as text and must therefore be built from fixed pieces, with
// values passed as parameters.
void SnippetManager::attach_tags(std::vector<Snippet>& snippets, const std::string& snippet_filter,
                                 const DatabaseParams& params) {
    // Holds pointers into the vector, which must not grow or be reordered until the loop below is
    // done.
    std::unordered_map<std::int64_t, Snippet*> by_id;
    for (auto& snippet : snippets) {
        // Gives an untagged snippet an empty list rather than null, and makes sure the append
        // below has a list to write to.
        snippet.tags = QStringList();
        by_id.emplace(snippet.id.value_or(0), &snippet);
    }
    if (snippets.empty()) return;
    const auto rows =
        _db.fetchall("SELECT snippet_id, name FROM snippet_tags WHERE snippet_id IN (SELECT id FROM snippets WHERE " +
                         snippet_filter + ") ORDER BY name",
                     params);
    for (const auto& row : rows) {
        const auto found = by_id.find(row[0].to_int());
        // The tags come from a later query than the snippets, so a row may name a snippet that is
        // not in the list; it is skipped.
        if (found != by_id.end()) found->second->tags->append(row[1].to_text());
    }
}

// Copies the content, package and tags of a snippet into a new row and returns its id, or nothing
// when the source does not exist.
std::optional<std::int64_t> SnippetManager::duplicate_snippet(std::int64_t snippet_id) {
    auto source = get_snippet(snippet_id);
    if (!source) return std::nullopt;
    Snippet copy = *source;
    copy.id.reset();
    copy.sync_uuid.reset();
    copy.created_at.reset();
    copy.updated_at.reset();
    copy.name = source->name + QStringLiteral(" (copy)");
    // Places the copy just after its source: 3 becomes 4, and a null order becomes 1. If another
    // snippet already has 4, the listing settles the tie by name.
    copy.sort_order = source->sort_order.value_or(0) + 1;
    return create_snippet(copy);
}

// Writes each id's index as its sort order, so {7, 3, 9} gives snippet 7 order 0, snippet 3 order
// 1 and snippet 9 order 2. Ids left out of the list keep their old order.
void SnippetManager::reorder_snippets(const std::vector<std::int64_t>& ordered_ids) {
    _db.connection([&](DatabaseConnection& connection) {
        for (size_t position = 0; position < ordered_ids.size(); ++position) {
            // Only a snippet whose place changed is stamped, so the sync sends the new order
            // and leaves the others alone.
            const auto sort_order = static_cast<std::int64_t>(position);
            // IS NOT also holds for a stored null, where a plain inequality would yield null and
            // leave the row without an order.
            connection.execute("UPDATE snippets SET sort_order = ?, " + SET_EDIT_TIME +
                                   " "
                                   "WHERE id = ? AND sort_order IS NOT ?",
                               {sort_order, ordered_ids[position], sort_order});
        }
    });
}

// Tag names are gathered over all vaults, each exact spelling once.
QStringList SnippetManager::list_all_tags() {
    QStringList names;
    for (const auto& row : _db.fetchall("SELECT DISTINCT name FROM snippet_tags ORDER BY name")) {
        names.append(row[0].to_text());
    }
    return names;
}

}  // namespace marivelt
