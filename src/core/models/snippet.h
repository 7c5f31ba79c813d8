#pragma once

#include "core/models/record_table.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace marivelt {

// One row of `snippet_packages`.
struct SnippetPackage {
    std::optional<std::int64_t> id;
    std::int64_t vault_id = 1;
    QString name;
    std::optional<QString> icon;
    std::optional<int> sort_order = 0;
    std::optional<QString> sync_uuid;
    std::optional<QString> created_at;
    std::optional<QString> updated_at;
};

// One row of `snippets` plus its tag names. A snippet read from the database always has
// a tag list (possibly empty); a null list handed to an update keeps the stored tags.
struct Snippet {
    std::optional<std::int64_t> id;
    std::int64_t vault_id = 1;
    std::optional<std::int64_t> package_id;
    QString name;
    QString script;
    std::optional<QString> description;
    bool run_as_sudo = false;
    std::optional<QString> color_label;
    std::optional<int> sort_order = 0;
    std::optional<QString> sync_uuid;
    std::optional<QString> created_at;
    std::optional<QString> updated_at;
    std::optional<QStringList> tags;
};

const RecordTable<SnippetPackage>& snippet_package_table();
const RecordTable<Snippet>& snippet_table();

}  // namespace marivelt
