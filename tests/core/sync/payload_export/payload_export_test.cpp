/*
 * Checks what the payload export writes, value by value, against an independent reference export
 * and against expectations written out by hand. A table of vaults with unusual contents is
 * exported for three payload specs, with and without row snapshots, first on one connection and
 * then in parts, and the trees, their serialised text and the snapshots must agree. Further tests
 * spell out the rules for types, order, references and the history window. The last one holds the
 * text conversion to what a round trip through QString gives. The exports on one connection share
 * a helper that opens a fresh snapshot per call, so test data has to be committed before it is
 * called.
 */
#include "core/sync/payload_export/payload_export.h"
#include "core/database/database.h"
#include "core/database/database_snapshot.h"
#include "core/database/statement_cache.h"
#include "core/sync/payload_export/export_text.h"
#include "core/sync/payload_export/local_payload_reader.h"
#include "core/sync/payloads/auxiliary_payload.h"
#include "core/sync/payloads/identities_payload.h"
#include "core/sync/payloads/records_payload.h"
#include "support/reference_payload_export.h"
#include "support/task_runner.h"
#include "utils/worker_pool.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace marivelt::testing {
namespace {

// The first difference between two trees, types and member order included ("" when
// none): PayloadJson's own == takes 1 and 1.0, or members in another order, as equal.
std::string payload_difference(const PayloadJson& expected, const PayloadJson& actual, const std::string& at) {
    // Comes first because == on numbers compares across types. Past this point both sides have the
    // same type, so the branches below need to look at one side's type alone. The message prints
    // both values, as 1 and 1.0 would share a type name.
    if (expected.type() != actual.type())
        return at + ": " + expected.dump() + " (" + expected.type_name() + ") vs " + actual.dump() + " (" +
               actual.type_name() + ")";
    if (expected.is_object()) {
        const auto& want = expected.get_ref<const PayloadJson::object_t&>();
        const auto& got = actual.get_ref<const PayloadJson::object_t&>();
        // Equal sizes make every index of one side valid on the other. The whole objects are
        // printed, since no single member can be blamed.
        if (want.size() != got.size()) return at + ": " + expected.dump() + " vs " + actual.dump();
        for (std::size_t i = 0; i < want.size(); ++i) {
            // Members are paired by position, not looked up by key, so two objects with the same
            // members in another order differ at the first one out of place.
            const auto& [want_key, want_value] = *(want.begin() + static_cast<std::ptrdiff_t>(i));
            const auto& [got_key, got_value] = *(got.begin() + static_cast<std::ptrdiff_t>(i));
            if (want_key != got_key) return at + ": member " + want_key + " vs " + got_key;
            // The path grows with each level, so a difference deep inside reads like
            // "payload.hosts[1].label: ...". The first one found is passed straight up.
            const std::string inner = payload_difference(want_value, got_value, at + "." + want_key);
            if (!inner.empty()) return inner;
        }
        return "";
    }
    if (expected.is_array()) {
        // Only the counts are reported here, since printing two long lists would bury the
        // difference.
        if (expected.size() != actual.size())
            return at + ": " + std::to_string(expected.size()) + " vs " + std::to_string(actual.size()) + " items";
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const std::string inner = payload_difference(expected[i], actual[i], at + "[" + std::to_string(i) + "]");
            if (!inner.empty()) return inner;
        }
        return "";
    }
    // Strings, numbers, booleans and nulls end up here, already known to be of one type, so a
    // plain comparison is exact.
    return expected == actual ? "" : at + ": " + expected.dump() + " vs " + actual.dump();
}

// A fresh vault in a file, so that snapshot connections can open it by path. Vault 1 exists
// because the inserted rows name it in vault_id.
struct ExportVault {
    ExportVault() {
        database.initialize();
        database.execute("INSERT OR IGNORE INTO vaults (id, name) VALUES (1, 'Personal')");
        // References to rows that are not there, as an older version or a failed apply left them.
        database.execute("PRAGMA foreign_keys = OFF");
    }

    // Has to precede the database, which takes its path from here and must be destroyed before the
    // directory is removed.
    QTemporaryDir dir;
    Database database{dir.filePath("marivelt.db")};
};

// Exports as the sync's reader does: a read-only snapshot connection with a statement cache.
PayloadJson export_through_snapshot(Database& database, const SyncPayloadSpec& spec, payload_store::RowSnapshots* rows,
                                    bool first_written) {
    // Opened anew for each call, so it sees what was committed before the call.
    DatabaseSnapshot snapshot(database.path());
    // Declared after the snapshot and so destroyed before it: the cached statements go while their
    // connection is still open.
    StatementCache statements;
    snapshot.connection().use_statement_cache(&statements);
    // Both exports run under the same conditions, so a difference between them comes from the
    // export code and not from the connection.
    PayloadJson payload = first_written ? reference_export_payload(snapshot.connection(), spec, rows)
                                        : payload_store::export_payload(snapshot.connection(), spec, rows);
    // Detached before the cache goes out of scope, so that the connection is not left pointing at
    // a destroyed object.
    snapshot.connection().use_statement_cache(nullptr);
    return payload;
}

// The statements run in the order given on an empty vault, so an UPDATE has to follow the INSERT
// of its row. The name appears in the trace of a failure.
struct AwkwardVault {
    const char* name;
    std::vector<const char*> statements;
};

// No expected values are listed, since the reference export supplies them; a new vault needs
// nothing but its statements. Ids can start at 1 in each, as no vault sees another's rows. Many
// values sit at an edge on purpose. In the vault of row ids far apart, for example, the groups are
// 10, 11 and 13 and the hosts point to 9, 10, 12, 13 and 14: below the first, the first, a gap,
// the last, and past the last.
const AwkwardVault AWKWARD_VAULTS[] = {
    {"nulls and empty texts",
     {"INSERT INTO groups_ (id, sync_uuid, vault_id, name, icon, color, sort_order, updated_at) VALUES "
      "(1, 'g-1', 1, '', NULL, '', NULL, NULL)",
      "INSERT INTO tags (id, sync_uuid, name, color, updated_at) VALUES (1, 't-1', '', '', '')",
      "INSERT INTO hosts (id, sync_uuid, vault_id, label, address, notes, rdp_resolution, ssh_port, "
      "serial_stop_bits, rdp_audio, updated_at) VALUES (1, 'h-1', 1, '', NULL, '', NULL, NULL, NULL, NULL, NULL)",
      "INSERT INTO port_forward_rules (id, sync_uuid, vault_id, host_id, label, direction, bind_address, local_port, "
      "auto_start) VALUES (1, 'r-1', 1, 1, NULL, 'local', '', 0, NULL)",
      "INSERT INTO known_hosts (id, sync_uuid, hostname, port, key_type, host_key, fingerprint) VALUES "
      "(1, 'n-1', '', NULL, '', '', NULL)",
      "INSERT INTO host_user_passwords (id, sync_uuid, host_id, label, username, encrypted_password, sort_order) "
      "VALUES (1, 'u-1', 1, '', '', NULL, NULL)",
      "INSERT INTO snippets (id, sync_uuid, vault_id, name, script, description, run_as_sudo, sort_order) VALUES "
      "(1, 's-1', 1, '', '', NULL, NULL, NULL)"}},
    {"non-ASCII and malformed text",
     {"INSERT INTO hosts (id, sync_uuid, vault_id, label, address, notes, rdp_domain, terminal_font, "
      "terminal_theme, rdp_username, color_label, updated_at) VALUES (1, 'ü-1', 1, 'zażółć 😀 gęślą jaźń', "
      "CAST(X'C0AF' AS TEXT), CAST(X'EFBBBF6869' AS TEXT), 'a' || char(0) || 'b', CAST(X'EDA080' AS TEXT), "
      "'x' || CAST(X'EFBBBF' AS TEXT), CAST(X'F4908080' AS TEXT), 'ascii before ' || CAST(X'E282' AS TEXT), "
      "CAST(X'EFBBBF323032342D30352D3031' AS TEXT))",
      "INSERT INTO hosts (id, sync_uuid, vault_id, label, notes) VALUES (2, CAST(X'FF41' AS TEXT), 1, "
      "CAST(X'80' AS TEXT), 'eight ascii then ' || CAST(X'F09F98' AS TEXT))",
      "INSERT INTO tags (id, sync_uuid, name, color) VALUES (1, 'ł-1', 'Łódź', '#ąę')",
      "INSERT INTO host_tags (sync_uuid, host_id, tag_id) VALUES ('ł-link', 1, 1)",
      "INSERT INTO snippets (id, sync_uuid, vault_id, name, script) VALUES (1, 's-1', 1, 'ścieżka', 'echo ż')",
      "INSERT INTO snippet_tags (snippet_id, name) VALUES (1, 'żółty'), (1, CAST(X'C3' AS TEXT)), (1, 'ascii')",
      "INSERT INTO identities (id, sync_uuid, vault_id, label, username) VALUES (1, 'i-1', 1, 'Łukasz', "
      "CAST(X'EFBBBF726F6F74' AS TEXT))"}},
    {"large integers and values of another storage class",
     {"INSERT INTO hosts (id, sync_uuid, vault_id, label, ssh_port, sort_order, ssh_keep_alive, rdp_port, "
      "rdp_color_depth, vnc_port, telnet_port, rdp_audio, vnc_view_only, vnc_clipboard, ssh_compression, "
      "ssh_x11_forwarding, updated_at, notes, address) VALUES (1, 'h-1', 1, 123, 9223372036854775807, "
      "-9223372036854775808, 2.5, 'abc', ' 42 ', X'3132', 1e300, 2, -1, 'yes', 1.5, X'01', 1700000000, 4.25, "
      "X'68690A')",
      "INSERT INTO hosts (id, sync_uuid, vault_id, label, ssh_port, rdp_audio, updated_at) VALUES "
      "(2, 'h-2', 1, 'two', -1, 0, 2.5)",
      "INSERT INTO known_hosts (id, sync_uuid, hostname, port, key_type, host_key) VALUES "
      "(1, 'n-1', 'example', '22x', 'ssh-ed25519', X'00')",
      "INSERT INTO port_forward_rules (id, sync_uuid, vault_id, host_id, direction, local_port, remote_port, "
      "auto_start) VALUES (1, 'r-1', '1', 1, 'local', 4294967296, -5, 7)",
      "INSERT INTO groups_ (id, sync_uuid, vault_id, name, sort_order, default_identity_id, "
      "default_jump_host_id) VALUES (1, 'g-1', 1, 'g', 3.0, 'x', 2.5)",
      "INSERT INTO connection_history (id, sync_uuid, host_id, host_label, connected_at, duration_seconds, "
      "updated_at) VALUES (1, 'c-1', 1, 'h', datetime('now', '-1 day'), 9007199254740993, 42)"}},
    {"blobs",
     {"INSERT INTO ssh_keys (id, sync_uuid, vault_id, label, key_type, encrypted_private_key, "
      "encrypted_passphrase, bits) VALUES (1, 'k-1', 1, 'empty', 'ed25519', X'', NULL, 256)",
      "INSERT INTO ssh_keys (id, sync_uuid, vault_id, label, key_type, encrypted_private_key, "
      "encrypted_passphrase) VALUES (2, 'k-2', 1, 'binary', 'rsa', X'00FF10FEFD7F80', 'plain text')",
      "INSERT INTO ssh_keys (id, sync_uuid, vault_id, label, key_type, encrypted_private_key, "
      "encrypted_passphrase) VALUES (3, 'k-3', 1, 'numbers', 'rsa', 12, 1.5)",
      "INSERT INTO identities (id, sync_uuid, vault_id, label, username, encrypted_password, ssh_key_id) VALUES "
      "(1, 'i-1', 1, 'root', 'root', X'0000', 2)",
      "INSERT INTO hosts (id, sync_uuid, vault_id, label) VALUES (1, 'h-1', 1, 'web')",
      "INSERT INTO host_user_passwords (id, sync_uuid, host_id, label, username, encrypted_password) VALUES "
      "(1, 'u-1', 1, 'admin', 'admin', X'FFFFFFFF'), (2, 'u-2', 1, 'text', 'text', 'ż')"}},
    {"references to missing rows and rows without a sync_uuid",
     {"INSERT INTO groups_ (id, sync_uuid, vault_id, name) VALUES (1, NULL, 1, 'unsynced'), (2, '', 1, 'blank'), "
      "(3, 'g-3', 1, 'child of a blank'), (4, 'g-4', 1, 'child of a missing')",
      "UPDATE groups_ SET parent_id = 2 WHERE id = 3",
      "UPDATE groups_ SET parent_id = 99, default_identity_id = 5 WHERE id = 4",
      "INSERT INTO tags (id, sync_uuid, name) VALUES (1, 't-1', 'prod'), (2, NULL, 'local')",
      "INSERT INTO identities (id, sync_uuid, vault_id, label, username, ssh_key_id) VALUES "
      "(1, 'i-1', 1, 'a', 'a', 77), (2, NULL, 1, 'b', 'b', NULL)",
      "INSERT INTO snippets (id, sync_uuid, vault_id, name, script) VALUES (1, 's-1', 1, 'n', 's')",
      "INSERT INTO hosts (id, sync_uuid, vault_id, label, group_id, ssh_identity_id, ssh_host_chain_id, "
      "ssh_startup_snippet_id) VALUES (1, 'h-1', 1, 'to unsynced', 1, 2, 1, 'x'), "
      "(2, 'h-2', 1, 'to blank', 2, 1, 3, 1), (3, 'h-3', 1, 'to missing', 99, 99, 99, 99), "
      "(4, NULL, 1, 'unsynced', 3, NULL, NULL, NULL), (5, '', 1, 'blank', NULL, NULL, NULL, NULL), "
      "(6, 'h-6', 1, 'by text id', '3', '1', '2', ' 1')",
      "INSERT INTO host_tags (sync_uuid, host_id, tag_id) VALUES ('l-1', 1, 1), ('l-2', 4, 1), ('l-3', 2, 2), "
      "(NULL, 3, 1), ('l-5', 99, 1), ('', 6, 1)",
      "INSERT INTO port_forward_rules (id, sync_uuid, vault_id, host_id, direction, local_port) VALUES "
      "(1, 'r-1', 1, 99, 'local', 1), (2, 'r-2', 1, 4, 'local', 2), (3, NULL, 1, 1, 'local', 3)",
      "INSERT INTO host_user_passwords (id, sync_uuid, host_id, label, username) VALUES (1, 'u-1', 99, 'l', 'u')",
      "INSERT INTO connection_history (id, sync_uuid, host_id, connected_at) VALUES "
      "(1, 'c-1', 99, datetime('now')), (2, NULL, 1, datetime('now')), (3, '', 1, datetime('now'))"}},
    {"row ids far apart, negative or next to the referenced ones",
     {"INSERT INTO groups_ (id, sync_uuid, vault_id, name) VALUES (10, 'g-10', 1, 'a'), (11, 'g-11', 1, 'b'), "
      "(13, 'g-13', 1, 'c')",
      "INSERT INTO identities (id, sync_uuid, vault_id, label, username) VALUES (-7, 'i-neg', 1, 'n', 'n'), "
      "(5000000000, 'i-far', 1, 'f', 'f'), (9223372036854775807, 'i-max', 1, 'm', 'm')",
      "INSERT INTO hosts (id, sync_uuid, vault_id, label, group_id, ssh_identity_id) VALUES "
      "(1, 'h-1', 1, 'below the first', 9, -7), (2, 'h-2', 1, 'first', 10, 5000000000), "
      "(3, 'h-3', 1, 'gap', 12, 9223372036854775807), (4, 'h-4', 1, 'last', 13, -9223372036854775808), "
      "(5, 'h-5', 1, 'past the last', 14, 0)"}},
    {"history inside and outside the export window",
     {"INSERT INTO hosts (id, sync_uuid, vault_id, label) VALUES (1, 'h-1', 1, 'web')",
      "INSERT INTO connection_history (id, sync_uuid, host_id, host_label, address, protocol, connected_at, "
      "disconnected_at, duration_seconds) VALUES "
      "(1, 'c-1', 1, 'web', '10.0.0.1', 'ssh', datetime('now', '-1 day'), datetime('now', '-1 day', '+5 "
      "minutes'), 300), "
      "(2, 'c-2', 1, 'web', NULL, NULL, datetime('now', '-400 days'), NULL, NULL), "
      "(3, 'c-3', 1, NULL, NULL, 'rdp', NULL, NULL, NULL), "
      "(4, 'c-4', 1, NULL, NULL, NULL, 'not a time', 'not a time either', NULL), "
      "(5, 'c-5', 1, NULL, NULL, NULL, strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-2 days'), '', NULL), "
      "(6, 'c-6', NULL, NULL, NULL, NULL, CAST(strftime('%s', 'now') AS INTEGER), NULL, NULL), "
      "(7, 'c-7', 1, NULL, NULL, NULL, datetime('now', '-364 days'), 17, NULL)"}},
    {"sync_uuids across storage classes and prefixes",
     {"INSERT INTO tags (id, sync_uuid, name) VALUES (1, CAST(X'FF41' AS TEXT), 'a'), (2, 'b', 'b'), "
      "(3, X'FF', 'c'), (4, 'a' || char(0), 'd')",
      "INSERT INTO hosts (id, sync_uuid, vault_id, label, ssh_host_chain_id) VALUES (1, 'a', 1, 'a', 2), "
      "(2, 'a' || char(0), 1, 'b', 3), (3, 'a' || char(0) || 'b', 1, 'c', NULL), (4, 'ab', 1, 'd', NULL), "
      "(5, 'Z', 1, 'e', NULL), (6, 'ü-1', 1, 'f', NULL), (7, CAST(X'FF41' AS TEXT), 1, 'g', 8), "
      "(8, CAST(X'C0AF' AS TEXT), 1, 'h', NULL), (9, CAST(X'F09F988061' AS TEXT), 1, 'i', NULL), "
      "(10, X'', 1, 'k', NULL), (11, X'00', 1, 'l', NULL), (12, X'FF', 1, 'm', NULL), "
      "(13, '0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0', 1, 'o', NULL), "
      "(14, '0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0', 1, 'p', NULL)",
      "INSERT INTO host_tags (sync_uuid, host_id, tag_id) VALUES ('l-1', 7, 1), (CAST(X'FF41' AS TEXT), 10, 2), "
      "(X'FF', 13, 3), ('l-4', 2, 4), (X'00', 14, 1)"}},
    {"tombstones",
     {"INSERT INTO sync_tombstones (entity_type, sync_uuid, deleted_at) VALUES "
      "('hosts', 'h-9', '2024-01-01T00:00:00Z'), ('tags', 'ż-1', '2024-01-02T00:00:00Z'), "
      "('widgets', 'w-1', '2024-01-03T00:00:00Z'), ('connection_history', 'c-9', 5), "
      "('ssh_keys', 'k-9', 2.5), ('snippets', '', ''), (CAST(X'FF' AS TEXT), 'odd', 'x'), "
      "('host_tags', CAST(X'EFBBBF6C' AS TEXT), X'41'), ('known_hosts', 'n-9', '2024-01-04 00:00:00')"}},
    {"entity hooks",
     {"INSERT INTO groups_ (id, sync_uuid, vault_id, name, parent_id, default_identity_id, default_jump_host_id) "
      "VALUES (1, 'g-1', 1, 'top', NULL, NULL, NULL), (2, 'g-2', 1, 'middle', 1, 1, 2), "
      "(3, 'g-3', 1, 'bottom', 2, NULL, 5), (4, 'g-4', 1, 'self', 4, NULL, NULL)",
      "INSERT INTO snippet_packages (id, sync_uuid, vault_id, name, icon, sort_order) VALUES "
      "(1, 'p-1', 1, 'ops', NULL, NULL)",
      "INSERT INTO snippets (id, sync_uuid, vault_id, package_id, name, script, run_as_sudo) VALUES "
      "(1, 's-1', 1, 1, 'tagged', 'uptime', 1), (2, 's-2', 1, NULL, 'untagged', 'w', 0), "
      "(3, NULL, 1, NULL, 'local', 'ls', 0)",
      "INSERT INTO snippet_tags (snippet_id, name) VALUES (1, 'b'), (1, 'a'), (1, ''), (3, 'local')",
      "INSERT INTO hosts (id, sync_uuid, vault_id, label, ssh_identity_id, ssh_startup_snippet_id) VALUES "
      "(1, 'h-1', 1, 'web', 7, 8), (2, 'h-2', 1, 'db', NULL, NULL)",
      "INSERT INTO port_forward_rules (id, sync_uuid, vault_id, host_id, direction, local_port, auto_start) "
      "VALUES (1, 'r-1', 1, 1, 'local', 1, NULL), (2, 'r-2', 1, 1, 'remote', 2, 0)",
      "INSERT INTO host_user_passwords (id, sync_uuid, host_id, label, username, sort_order) VALUES "
      "(1, 'u-1', 1, 'a', 'a', NULL), (2, 'u-2', 1, 'b', 'b', 4)"}},
};

// Part counts for the reader that reads in parts: ranges cut even the vaults' few rows.
const int EXPORT_PART_COUNTS[] = {2, 3, 8};

// Each vault is exported for three specs, with and without rows, by the reference, by the export
// on one connection, and by the reader with each part count. The reference result is computed once
// per combination, and all others are held against it.
TEST(PayloadExportTest, AwkwardVaultsExportAsTheFirstWrittenExportDid) {
    WorkerPool workers{4};
    for (const AwkwardVault& vault : AWKWARD_VAULTS) {
        SCOPED_TRACE(vault.name);
        // A new database per vault, since the statements reuse the same ids and sync_uuids.
        ExportVault fixture;
        fixture.database.connection([&](DatabaseConnection& connection) {
            for (const char* statement : vault.statements) connection.execute(statement);
        });
        // The specs cover different tables: hosts are in the records, host_user_passwords in the
        // identities and connection_history in the auxiliary payload. Running all three lets every
        // vault meet each of them, even where its rows leave a payload nearly empty.
        for (const SyncPayloadSpec& spec : {identities_payload(), records_payload(), auxiliary_payload()}) {
            SCOPED_TRACE(spec.name.toStdString());
            for (const bool with_rows : {true, false}) {
                payload_store::RowSnapshots expected_rows;
                payload_store::RowSnapshots rows;
                // Without rows a null pointer is passed and the expected map stays empty, so the
                // comparisons of rows further down require empty maps from the others too.
                const PayloadJson expected =
                    export_through_snapshot(fixture.database, spec, with_rows ? &expected_rows : nullptr, true);
                const PayloadJson payload =
                    export_through_snapshot(fixture.database, spec, with_rows ? &rows : nullptr, false);
                // Comes before the comparison of the whole text because it names the path of the
                // first difference, which two long dumps would not show.
                EXPECT_EQ(payload_difference(expected, payload, "payload"), "");
                // dump() throws on strings that are not valid UTF-8, so this also demands that the
                // malformed text of some vaults was repaired on export.
                EXPECT_EQ(payload.dump(), expected.dump());
                EXPECT_TRUE(rows == expected_rows);
                for (const int parts : EXPORT_PART_COUNTS) {
                    SCOPED_TRACE(parts);
                    // The reader opens its connections itself and works on the live file, so it
                    // must arrive at the same state by its own way.
                    LocalPayloadReader reader(fixture.database, workers, parts, true);
                    TaskOutcome<LocalPayload> read = run_task(reader.read(spec, with_rows));
                    // Stops before an empty result is dereferenced and shows the reader's error.
                    ASSERT_TRUE(read.value) << read.error.toStdString();
                    EXPECT_EQ(payload_difference(expected, read.value->payload, "payload"), "");
                    EXPECT_EQ(read.value->payload.dump(), expected.dump());
                    EXPECT_TRUE(read.value->rows == expected_rows);
                }
            }
        }
    }
}

// The same rules written out, so that the first-written export is not the only judge.
TEST(PayloadExportTest, RecordsKeepTheirTypesOrderAndReferences) {
    ExportVault fixture;
    fixture.database.connection([](DatabaseConnection& c) {
        // One group has an empty sync_uuid and one has none at all; the two hosts below refer to
        // one each, to show that these cases are exported differently.
        c.execute("INSERT INTO groups_ (id, sync_uuid, vault_id, name) VALUES (1, '', 1, 'blank'), (2, NULL, 1, 'n')");
        // Host 1 refers to the blank group and to an identity 77 and a host 99 that do not exist.
        // Its values test the limits: the largest 64-bit port, a flag of 2, a flag of 0, an empty
        // note and a NULL address.
        c.execute(
            "INSERT INTO hosts (id, sync_uuid, vault_id, group_id, label, address, notes, ssh_port, rdp_audio, "
            "vnc_clipboard, ssh_identity_id, ssh_host_chain_id, updated_at) VALUES (1, 'h-b', 1, 1, 'zażółć 😀', "
            "NULL, '', 9223372036854775807, 2, 0, 77, 99, '2024-05-01 10:00:00')");
        // h-a has the higher id but the lower sync_uuid, which tells the two orders apart. It
        // chains to host 1 and belongs to the group without a sync_uuid. Hosts 3 and 4 have no
        // usable sync_uuid and should not show up.
        c.execute(
            "INSERT INTO hosts (id, sync_uuid, vault_id, group_id, label, ssh_host_chain_id) VALUES "
            "(2, 'h-a', 1, 2, 'first by sync_uuid', 1), (3, NULL, 1, NULL, 'unsynced', NULL), "
            "(4, '', 1, NULL, 'blank', NULL)");
        c.execute(
            "INSERT INTO host_user_passwords (id, sync_uuid, host_id, label, username, encrypted_password, "
            "sort_order) VALUES (1, 'u-1', 1, 'admin', 'admin', X'00FF10', NULL), "
            "(2, 'u-2', 1, 'none', 'none', X'', 3)");
    });
    payload_store::RowSnapshots rows;
    const PayloadJson records = export_through_snapshot(fixture.database, records_payload(), &rows, false);

    // Four hosts are stored; those with a NULL or blank sync_uuid are left out. The check is an
    // ASSERT because the next lines index the list.
    ASSERT_EQ(records["hosts"].size(), 2u);
    const PayloadJson& first = records["hosts"][0];
    const PayloadJson& host = records["hosts"][1];
    // The list is ordered by sync_uuid, so h-a with id 2 comes before h-b with id 1.
    EXPECT_EQ(first["sync_uuid"], "h-a");
    EXPECT_EQ(first["group_sync_uuid"], nullptr);  // its group has no sync_uuid
    // The id 1 was turned into the sync_uuid of the host that has it.
    EXPECT_EQ(first["ssh_host_chain_sync_uuid"], "h-b");
    std::vector<std::string> leading;
    // Iterates in the stored order of members and keeps the first three keys, which pins the head
    // of each record.
    for (const auto& [key, value] : host.items()) {
        if (leading.size() < 3) leading.push_back(key);
    }
    EXPECT_EQ(leading, (std::vector<std::string>{"sync_uuid", "updated_at", "vault_id"}));
    EXPECT_EQ(host["updated_at"], "2024-05-01 10:00:00");
    // A double cannot hold this number exactly, it would round up to 2^63, so the value must have
    // stayed an integer all the way.
    EXPECT_TRUE(host["ssh_port"].is_number_integer());
    EXPECT_EQ(host["ssh_port"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::max());
    // The column holds 2: any number but zero becomes true, and the type is a boolean rather than
    // the number itself.
    EXPECT_TRUE(host["rdp_audio"].is_boolean());
    EXPECT_EQ(host["rdp_audio"], true);
    EXPECT_EQ(host["vnc_clipboard"], false);
    EXPECT_EQ(host["label"], "zażółć 😀");
    // An empty text and a NULL are different things in the payload: the note stays "", the address
    // becomes null.
    EXPECT_EQ(host["notes"], "");
    EXPECT_TRUE(host["address"].is_null());
    EXPECT_EQ(host["group_sync_uuid"], "");  // a blank sync_uuid still names the row
    // Identity 77 and host 99 do not exist, so both references are null, unlike the blank one
    // above, which found its row.
    EXPECT_TRUE(host["ssh_identity_sync_uuid"].is_null());
    EXPECT_TRUE(host["ssh_host_chain_sync_uuid"].is_null());
    EXPECT_EQ(host["ssh_identity_id"], 77);  // the raw id travels for older readers

    const PayloadJson identities = export_through_snapshot(fixture.database, identities_payload(), nullptr, false);
    ASSERT_EQ(identities["host_user_passwords"].size(), 2u);
    // Blobs travel as base64. The bytes 00 FF 10 split into the six-bit values 0, 15, 60 and 16,
    // which are the letters A, P, 8 and Q; three bytes need no padding.
    EXPECT_EQ(identities["host_user_passwords"][0]["encrypted_password"], "AP8Q");
    // A NULL sort_order is exported as 0, while the 3 of the second record is passed on as it is.
    EXPECT_EQ(identities["host_user_passwords"][0]["sort_order"], 0);
    // An empty blob gives an empty string, not null.
    EXPECT_EQ(identities["host_user_passwords"][1]["encrypted_password"], "");
    EXPECT_EQ(identities["host_user_passwords"][1]["sort_order"], 3);

    // Every synchronised row is kept as stored, its text as QString and its numbers as numbers.
    ASSERT_EQ(rows["hosts"].size(), 2u);
    // Looked up by sync_uuid as a QString, the key the snapshots use, and not by row id.
    const std::vector<DatabaseValue>& stored = rows["hosts"].at(QStringLiteral("h-b"));
    // A stored row is a plain list of values in the order of the table's columns, so a position
    // has to be found through the column's name.
    const QStringList columns =
        fixture.database.connection([](DatabaseConnection& c) { return c.table_columns("hosts"); });
    // Confirms that the row has a value for each column before positions taken from the column
    // list are used on it.
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(columns.size()));
    EXPECT_EQ(stored[static_cast<std::size_t>(columns.indexOf("label"))], DatabaseValue(QStringLiteral("zażółć 😀")));
    // The snapshot keeps the integer itself, so here too the largest value comes back exactly.
    EXPECT_EQ(stored[static_cast<std::size_t>(columns.indexOf("ssh_port"))],
              DatabaseValue(std::numeric_limits<std::int64_t>::max()));
    // NULL is kept as null, so that it can still be told from an empty text.
    EXPECT_TRUE(stored[static_cast<std::size_t>(columns.indexOf("address"))].is_null());
}

// Payload and snapshots follow different rules: the window limits what is exported, while a row is
// kept for having a sync_uuid, whatever its age.
TEST(PayloadExportTest, HistoryOutsideTheWindowIsNotExportedButItsRowIsKept) {
    ExportVault fixture;
    fixture.database.connection([](DatabaseConnection& c) {
        // The times are relative to now, so the rows keep their place inside or outside the window
        // whenever the test runs. The third row is recent but has no sync_uuid.
        c.execute(
            "INSERT INTO connection_history (id, sync_uuid, connected_at) VALUES (1, 'c-new', datetime('now', '-1 "
            "day')), (2, 'c-old', datetime('now', '-400 days')), (3, NULL, datetime('now'))");
    });
    payload_store::RowSnapshots rows;
    const PayloadJson payload = export_through_snapshot(fixture.database, auxiliary_payload(), &rows, false);
    // c-old is too old and the third row has no sync_uuid, which leaves c-new.
    ASSERT_EQ(payload["connection_history"].size(), 1u);
    EXPECT_EQ(payload["connection_history"][0]["sync_uuid"], "c-new");
    // c-new and c-old: the old row is kept though it was not exported, and the one without a
    // sync_uuid is in neither.
    EXPECT_EQ(rows["connection_history"].size(), 2u);
    EXPECT_TRUE(rows["connection_history"].contains(QStringLiteral("c-old")));
}

struct TextCase {
    const char* name;
    // A std::string rather than a C string, because one case has a NUL among its bytes and needs
    // its length stored.
    std::string bytes;
    bool unchanged;  // whether the round trip through QString keeps the bytes
};

// QString is the judge here: the direct conversion must give the same bytes as going through it,
// and the predicate must say whether those bytes equal the input.
TEST(PayloadExportTest, TextIsWhatTheRoundTripThroughQStringGives) {
    // Valid and invalid neighbours stand on both sides of the limits: ED 9F BF is U+D7FF, the last
    // before the surrogates, and ED A0 80 would be the first surrogate; F4 8F BF BF is U+10FFFF
    // and F4 90 80 80 lies one past it. A byte order mark is lost at the start of a text but kept
    // elsewhere, hence the three cases for it. The NUL case passes its length of 3, without which
    // the string would end after "a".
    const TextCase cases[] = {
        {"empty", "", true},
        {"ascii", "plain ascii text", true},
        {"Polish", "zażółć gęślą jaźń", true},
        {"four-byte", "emoji \xF0\x9F\x98\x80 and more text", true},
        {"NUL inside", std::string("a\0b", 3), true},
        {"byte order mark first", "\xEF\xBB\xBFhi", false},
        {"byte order mark inside", "hi\xEF\xBB\xBF", true},
        {"only a byte order mark", "\xEF\xBB\xBF", false},
        {"overlong two bytes", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"overlong four bytes", "\xF0\x80\x80\xAF", false},
        {"C1 lead", "\xC1\xBF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"last before surrogates", "\xED\x9F\xBF", true},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
        {"F5 lead", "\xF5\x80\x80\x80", false},
        {"lone continuation", "\x80", false},
        {"cut after eight ASCII bytes", "12345678\xE2\x82", false},
        {"bad continuation", "\xE2\x28\xA1", false},
        {"valid after a long ASCII run", "0123456789abcdef\xC4\x85", true},
    };
    for (const TextCase& text : cases) {
        SCOPED_TRACE(text.name);
        // The size is passed along, since a conversion up to the first NUL would cut that case
        // short.
        const std::string through_qt =
            QString::fromUtf8(text.bytes.data(), static_cast<qsizetype>(text.bytes.size())).toStdString();
        // Holds for every case, also where the bytes change, so replacement characters have to
        // match Qt's in number and place.
        EXPECT_EQ(export_text::from_utf8(text.bytes), through_qt);
        EXPECT_EQ(export_text::survives_round_trip(text.bytes), text.unchanged);
        // Holds the table to its own word: where a case claims to be unchanged, Qt itself must
        // return the very same bytes.
        if (text.unchanged) {
            EXPECT_EQ(through_qt, text.bytes);
        }
    }
}

}  // namespace
}  // namespace marivelt::testing
