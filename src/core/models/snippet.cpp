/*
 * Binds Snippet and SnippetPackage records to their database tables through two independent
 * RecordTables, each created when its function is first called and shared from then on. Statements
 * are generated from these lists and rows are matched to them by column name, so the names here
 * must equal those in the database schema.
 */
#include "core/models/snippet.h"

namespace marivelt {

const RecordTable<SnippetPackage>& snippet_package_table() {
    // For a name not listed here, pick throws InvalidArgumentError but range does not: an unknown
    // first name gives an empty list, and an unknown last name lets the range run on to
    // `updated_at`. Renaming an entry therefore means checking both kinds of caller.
    static const RecordTable<SnippetPackage> table("snippet_packages",
                                                   {
                                                       record_column<&SnippetPackage::id>("id"),
                                                       record_column<&SnippetPackage::vault_id>("vault_id"),
                                                       record_column<&SnippetPackage::name>("name"),
                                                       record_column<&SnippetPackage::icon>("icon"),
                                                       record_column<&SnippetPackage::sort_order>("sort_order"),
                                                       record_column<&SnippetPackage::sync_uuid>("sync_uuid"),
                                                       record_column<&SnippetPackage::created_at>("created_at"),
                                                       record_column<&SnippetPackage::updated_at>("updated_at"),
                                                   });
    return table;
}

const RecordTable<Snippet>& snippet_table() {
    // A cursor's columns are matched first come, first served: if a join returns `id` or `name`
    // twice, the earlier one fills the Snippet field and the later one is ignored. The snippet's
    // own columns therefore go first in such a query, or the others get distinct aliases.
    static const RecordTable<Snippet> table("snippets", {
                                                            record_column<&Snippet::id>("id"),
                                                            record_column<&Snippet::vault_id>("vault_id"),
                                                            record_column<&Snippet::package_id>("package_id"),
                                                            record_column<&Snippet::name>("name"),
                                                            record_column<&Snippet::script>("script"),
                                                            record_column<&Snippet::description>("description"),
                                                            record_column<&Snippet::run_as_sudo>("run_as_sudo"),
                                                            record_column<&Snippet::color_label>("color_label"),
                                                            record_column<&Snippet::sort_order>("sort_order"),
                                                            record_column<&Snippet::sync_uuid>("sync_uuid"),
                                                            record_column<&Snippet::created_at>("created_at"),
                                                            record_column<&Snippet::updated_at>("updated_at"),
                                                        });
    return table;
}

}  // namespace marivelt
