/*
 * Turns one entity's table into a list of JSON records, and on request into row snapshots, with a
 * single query. The constructor fixes the member names, and the first row fixes the column behind
 * each, so `_keys` and `_columns` run in parallel: sync_uuid, updated_at, the fields, the
 * references. For each row `read` fills `_cells`, `record_of` builds the record from them, and the
 * entity's export hook, if it has one, then works on the finished record. References leave as the
 * uuids of their target rows, looked up by id in the shared `ExportReferences`.
 */
#include "core/sync/payload_export/payload_entity_export.h"

#include "core/database/database_connection.h"
#include "core/sync/payload_export/export_cells.h"

#include <set>
#include <utility>

namespace marivelt {

PayloadEntityExport::PayloadEntityExport(DatabaseConnection& connection, const SyncEntity& entity,
                                         ExportReferences& references)
    : _connection(connection), _entity(entity), _references(references), _targets(entity.references.size()) {
    // The order set here is a contract: `locate_columns` must push columns in the same order, and
    // `reference_of` counts back from it.
    _keys = {"sync_uuid", "updated_at"};
    for (const SyncField& field : entity.fields) _keys.push_back(field.name.toStdString());
    for (const SyncReference& reference : entity.references) _keys.push_back(reference.field.toStdString());
    // A name listed twice leaves the set smaller than the list, and `put` then has to search
    // before it writes.
    _distinct = std::set<std::string>(_keys.begin(), _keys.end()).size() == _keys.size();
    _members = _keys.size() + (entity.on_export ? 4 : 0);
}

PayloadJson PayloadEntityExport::read(Snapshots* snapshots, const ExportRange& range) {
    const std::string where = _entity.export_where.toStdString();
    // The snapshots hold every synchronised row: under an export condition the query
    // reads them all once and says per row whether the condition holds, as WHERE would.
    const bool flagged = snapshots && !where.empty();
    std::string sql = "SELECT *";
    if (flagged) sql += ", CASE WHEN (" + where + ") THEN 1 ELSE 0 END";
    sql += " FROM \"" + _entity.table.toStdString() + "\" WHERE sync_uuid IS NOT NULL AND sync_uuid <> ''";
    sql += range.condition();
    // The parentheses keep an OR inside the condition from reaching past the AND and letting in
    // rows without a uuid or outside the range.
    if (!flagged && !where.empty()) sql += " AND (" + where + ")";
    sql += " ORDER BY sync_uuid";

    PayloadJson list = PayloadJson::array();
    auto& records = list.get_ref<PayloadJson::array_t&>();
    int table_columns = -1;
    _connection.query(sql, range.params(), [&](const DatabaseCursor& row) {
        if (table_columns < 0) {
            // The flag stands behind the table's own columns, so with seven of those it is cell 7
            // and must not be counted or snapshotted.
            table_columns = row.column_count() - (flagged ? 1 : 0);
            locate_columns(row, table_columns);
        }
        const bool exported = !flagged || row.cell(table_columns).integer != 0;
        for (int i = 0; i < table_columns; ++i) _cells[static_cast<std::size_t>(i)] = row.cell(i);
        std::vector<DatabaseValue> values;
        // A plain export without snapshots or hook builds no values at all; the record comes from
        // the cells.
        if (snapshots || (exported && _entity.on_export)) {
            values.reserve(_cells.size());
            for (const DatabaseCursor::Cell& cell : _cells) values.push_back(cell.value());
        }
        if (exported) {
            PayloadJson record = record_of();
            if (_entity.on_export) {
                // The values are lent to the row for the hook and taken back after it, because the
                // snapshot below still needs them.
                DatabaseRow stored(_names, std::move(values));
                _entity.on_export(_connection, stored, record);
                values = std::move(stored.values());
            }
            // The first record replaces the constructor's estimate even when smaller; later ones
            // only raise it. An estimate of 12 becomes 10 after a record of 10 members, then 11
            // after one of 11.
            if (!_members_seen || record.size() > _members) _members = record.size();
            _members_seen = true;
            records.push_back(std::move(record));
        }
        if (snapshots) {
            // Rows come in sync_uuid order, so each snapshot usually lands at the end.
            QString uuid = _columns[0] < 0 ? QString() : values[static_cast<std::size_t>(_columns[0])].to_text();
            snapshots->insert_or_assign(snapshots->end(), std::move(uuid), std::move(values));
        }
    });
    return list;
}

void PayloadEntityExport::locate_columns(const DatabaseCursor& row, int table_columns) {
    QStringList names;
    for (int i = 0; i < table_columns; ++i) names.append(row.column_name(i));
    _names = std::make_shared<const QStringList>(std::move(names));
    _cells.resize(static_cast<std::size_t>(table_columns));
    // Found as the hooks find them, by DatabaseRow's own rule.
    const DatabaseRow probe(_names, {});
    _columns = {probe.index_of(u"sync_uuid"), probe.index_of(u"updated_at")};
    for (const SyncField& field : _entity.fields) _columns.push_back(probe.index_of(field.name));
    // A reference is read from its column but exported under its field name.
    for (const SyncReference& reference : _entity.references) _columns.push_back(probe.index_of(reference.column));
}

const DatabaseCursor::Cell& PayloadEntityExport::cell(std::size_t key) const {
    const int column = _columns[key];
    return column < 0 ? _missing : _cells[static_cast<std::size_t>(column)];
}

PayloadJson PayloadEntityExport::record_of() {
    // Made empty by its type: PayloadJson::object() goes through an initializer list.
    PayloadJson record(PayloadJson::value_t::object);
    record.get_ref<PayloadJson::object_t&>().reserve(_members);
    put(record, 0, export_cells::text(cell(0)));
    put(record, 1, export_cells::text(cell(1)));
    std::size_t key = 2;
    for (const SyncField& field : _entity.fields) {
        put(record, key, export_cells::field(cell(key), field.type));
        ++key;
    }
    for (std::size_t reference = 0; reference < _entity.references.size(); ++reference, ++key)
        put(record, key, reference_of(key));
    return record;
}

// Gives null both for a row without an id and for an id whose target has no known uuid. The table
// is fetched at the first id and its pointer kept in `_targets` for later rows. With three fields,
// key 6 is reference 6 - 2 - 3 = 1, the second one.
PayloadJson PayloadEntityExport::reference_of(std::size_t key) {
    const std::optional<std::int64_t> id = export_cells::id(cell(key));
    if (!id) return nullptr;
    const std::size_t reference = key - 2 - _entity.fields.size();
    const ExportReferences::Uuids*& targets = _targets[reference];
    if (!targets) targets = &_references.table(_entity.references[reference].table);
    const std::string* uuid = targets->find(*id);
    return uuid ? PayloadJson(*uuid) : PayloadJson(nullptr);
}

void PayloadEntityExport::put(PayloadJson& record, std::size_t key, PayloadJson value) const {
    if (_distinct) {
        // Appending to the underlying vector passes by the map's own duplicate check, so a
        // clashing name would appear twice in the record.
        record.get_ref<PayloadJson::object_t&>().PayloadJson::object_t::Container::emplace_back(_keys[key],
                                                                                                std::move(value));
    } else {
        record[_keys[key]] = std::move(value);
    }
}

}  // namespace marivelt
