/*
 * Checks that writing a payload in pieces on a worker pool gives the same bytes as the one-thread
 * writer, the matching digest, or the same error text. One thread writes the reference, then the
 * pooled writer and the pooled digest run with several piece counts, and each result is reduced to
 * a value or an error text so that failures compare as successes do. Hand-made payloads cover
 * escapes, number limits, bad UTF-8 and uneven lists; others are exported from a filled database
 * or drawn at random. Each test makes one pool and reuses it for its payloads.
 */
#include "core/sync/payload_text/payload_file_text.h"

#include "core/database/database.h"
#include "core/sync/payload_export/payload_export.h"
#include "core/sync/payload_merge/payload_rules.h"
#include "core/sync/payloads/auxiliary_payload.h"
#include "core/sync/payloads/identities_payload.h"
#include "core/sync/payloads/records_payload.h"
#include "support/random_json.h"
#include "support/task_runner.h"
#include "utils/file_digest.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace marivelt::testing {
namespace {

using Json = PayloadJson;

// What writing ended with: the text, or the error's text.
struct FileTextOutcome {
    // Holds a value only when writing succeeded, so has_value() is the test of success. For the
    // digest calls it carries the digest's bytes instead of a file's text.
    std::optional<QByteArray> text;
    std::string error;
};

// The reference side. A throw becomes an outcome, so a payload that cannot be written is compared
// by its message instead of ending the test.
FileTextOutcome file_text_whole(const Json& payload) {
    FileTextOutcome outcome;
    try {
        outcome.text = payload_rules::file_text(payload);
    } catch (const std::exception& error) {
        outcome.error = error.what();
    }
    return outcome;
}

// Generous: a payload cut at every element makes thousands of pool jobs, on a loaded machine.
constexpr int FILE_TEXT_TEST_DEADLINE_MS = 120000;

// Without a piece count the overload that takes none is called, so the writer's own choice of
// cutting is tested too.
FileTextOutcome file_text_pieced(WorkerPool& workers, const Json& payload, std::optional<int> pieces) {
    TaskOutcome<QByteArray> task =
        pieces ? run_task(payload_file_text::write(workers, payload, *pieces), FILE_TEXT_TEST_DEADLINE_MS)
               : run_task(payload_file_text::write(workers, payload), FILE_TEXT_TEST_DEADLINE_MS);
    return {std::move(task.value), task.error.toStdString()};
}

// Runs as file_text_pieced does, but the pool hands back a digest. An error must still carry the
// writer's own text, since the caller compares it with the same reference.
FileTextOutcome file_text_digest(WorkerPool& workers, const Json& payload, std::optional<int> pieces) {
    TaskOutcome<QByteArray> task =
        pieces ? run_task(payload_file_text::digest(workers, payload, *pieces), FILE_TEXT_TEST_DEADLINE_MS)
               : run_task(payload_file_text::digest(workers, payload), FILE_TEXT_TEST_DEADLINE_MS);
    return {std::move(task.value), task.error.toStdString()};
}

// The same bytes as the one-thread writer, or the same error, however finely it is cut;
// and the digest of those bytes, or that error.
void expect_as_file_text(WorkerPool& workers, const Json& payload, const std::string& name) {
    const FileTextOutcome whole = file_text_whole(payload);
    // Taken from the reference text, so it stays empty when that writer failed, and the digest is
    // then judged by its error below.
    const std::optional<QByteArray> whole_digest =
        whole.text ? std::optional<QByteArray>(sha256_bytes(*whole.text)) : std::nullopt;
    // 100000 is far more than any payload here has elements, the longest list having 9000, so it
    // asks for the finest cut there can be.
    for (const std::optional<int> pieces : {std::optional<int>(), std::optional<int>(1), std::optional<int>(2),
                                            std::optional<int>(3), std::optional<int>(7), std::optional<int>(100000)}) {
        const FileTextOutcome pieced = file_text_pieced(workers, payload, pieces);
        const std::string context =
            name + " in " + (pieces ? std::to_string(*pieces) : std::string("default")) + " pieces";
        // Fatal, because the lines below dereference the text. It leaves only this function: the
        // remaining piece counts are skipped, and the calling test goes on with its next payload.
        ASSERT_EQ(pieced.text.has_value(), whole.text.has_value())
            << context << "\nwhole: " << whole.error << "\npieced: " << pieced.error;
        if (whole.text) {
            EXPECT_EQ(*pieced.text, *whole.text) << context;
        } else {
            EXPECT_EQ(pieced.error, whole.error) << context;
        }
        const FileTextOutcome digest = file_text_digest(workers, payload, pieces);
        ASSERT_EQ(digest.text.has_value(), whole.text.has_value()) << context << "\ndigest: " << digest.error;
        if (whole_digest) {
            // Compared as hex so that a mismatch prints as readable digits rather than raw bytes.
            EXPECT_EQ(digest.text->toHex(), whole_digest->toHex()) << context;
        } else {
            EXPECT_EQ(digest.error, whole.error) << context;
        }
    }
}

// The prefix keeps the uuids of different lists apart: h- with a count of 3 gives h-0, h-1 and
// h-2. As n counts along, a lost, doubled or swapped record changes the bytes.
Json file_text_records(int count, const std::string& prefix) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back({{"sync_uuid", prefix + std::to_string(i)}, {"updated_at", "2024-05-01T10:00:00Z"}, {"n", i}});
    return list;
}

// One of each kind of value a record may hold, the awkward texts among them.
Json file_text_awkward_record(int i) {
    // The index varies the record: 0 gets the text full of escapes, -0.0 and true; 1 gets "web 1",
    // 0.1 and false; 3 gets the escapes with 0.1. The two integer limits need the signed and the
    // unsigned kind, -0.0 must keep its sign, and NaN has no JSON form, so the library writes null
    // for it.
    return {{"sync_uuid", "h-" + std::to_string(i)},
            {"label", i % 3 ? "web " + std::to_string(i) : "zażółć \\ \" \n\t \x01 😀 /"},
            {"port", 22 + i},
            {"min", std::numeric_limits<std::int64_t>::min()},
            {"max", std::numeric_limits<std::uint64_t>::max()},
            {"ratio", i % 2 ? 0.1 : -0.0},
            {"huge", 1e300},
            {"not_a_number", std::numeric_limits<double>::quiet_NaN()},
            {"audio", i % 2 == 0},
            {"notes", nullptr},
            {"empty_list", Json::array()},
            {"empty_object", Json::object()},
            {"tags", Json::array({"t-1", Json::array({1, Json::array({2, Json{{"deep", nullptr}}})})})},
            {"ключ", {{"a\"b", {{"", ""}}}, {"list", Json::array({Json::object(), Json::array()})}}}};
}

Json file_text_awkward_payload(int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) list.push_back(file_text_awkward_record(i));
    // A scalar and an empty list stand beside the records, so the long list is not the payload's
    // only member.
    return {{"version", 2}, {"hosts", std::move(list)}, {"tombstones", Json::array()}};
}

TEST(PayloadFileText, WritesTheBytesOfTheOneThreadWriter) {
    WorkerPool workers{4};
    Json escaped_keys = Json::object();
    // Keys need escaping as values do: this one has quotes and non-ASCII letters, the next a tab.
    escaped_keys["zażółć \"list\""] = file_text_records(5, "z-");
    escaped_keys["tab\tkey"] = file_text_records(3, "t-");
    // Members of very unequal size side by side: scalars, empty and one-element lists among lists
    // of 3000 and 9000 records. Joining the pieces must keep the commas and the order between
    // them.
    Json big_between_small = Json::object();
    big_between_small["tags"] = Json::array({Json{{"sync_uuid", "t-1"}}});
    big_between_small["version"] = 2;
    big_between_small["hosts"] = file_text_records(3000, "h-");
    big_between_small["groups"] = Json::array();
    big_between_small["settings"] = Json{{"a", Json::array({1, 2, 3})}};
    big_between_small["host_tags"] = file_text_records(9000, "l-");
    big_between_small["last"] = Json::array({1});
    Json invalid_text = file_text_awkward_payload(40);
    // Two records hold different faults: 0xff never occurs in UTF-8, and 0xc3 is a lead byte
    // without its continuation. An error text that quotes the byte thus shows which of the two
    // records was reported, however the list is cut.
    invalid_text["hosts"][17]["label"] = "ok \xff";
    invalid_text["hosts"][31]["label"] = "\xc3";
    // The name only labels failures. The last three payloads are not objects, so they have no
    // members to cut between, yet must still match the one-thread writer.
    const std::vector<std::pair<std::string, Json>> payloads = {
        {"empty object", Json::object()},
        {"version only", Json{{"version", 2}}},
        {"every list empty", payload_rules::empty_payload(records_payload())},
        {"one element per list",
         Json{{"version", 1}, {"hosts", file_text_records(1, "h-")}, {"tags", file_text_records(1, "t-")}}},
        {"two elements", Json{{"hosts", file_text_records(2, "h-")}}},
        {"an array of scalars and arrays",
         Json{{"n", Json::array({1, "a", nullptr, Json::array(), Json::array({2})})}}},
        {"awkward records", file_text_awkward_payload(25)},
        {"many awkward records", file_text_awkward_payload(2000)},
        {"non-ASCII and escaped keys", escaped_keys},
        {"a large list among small members", big_between_small},
        {"invalid UTF-8 in two records", invalid_text},
        {"top-level array", Json::array({1, 2, Json::array({3})})},
        {"top-level text", Json("ł")},
        {"top-level null", Json()},
    };
    for (const auto& [name, payload] : payloads) expect_as_file_text(workers, payload, name);
}

// Each payload as this program exports it from a vault holding some rows of every kind.
TEST(PayloadFileText, WritesTheExportedPayloadsAsTheOneThreadWriter) {
    // Declared before the database so that it is destroyed after it: the directory is removed once
    // the database object is gone.
    QTemporaryDir dir;
    Database database(dir.filePath("marivelt.db"));
    database.initialize();
    database.connection([](DatabaseConnection& c) {
        c.execute("INSERT OR IGNORE INTO vaults (id, name) VALUES (1, 'Personal')");
        c.execute("INSERT INTO tags (sync_uuid, name, color) VALUES ('t-1', 'prod', '#ff0000')");
        // Rows are inserted without ids and referred to by i, which relies on round i adding row i
        // to each table. Within a round the parents go first: the key before its identity, the
        // group and identity before the host, the host before its tag link and rules.
        for (int i = 1; i <= 40; ++i) {
            const QString n = QString::number(i);
            // The key's length is given outright: two control bytes and six letters make 8.
            c.execute(
                "INSERT INTO ssh_keys (sync_uuid, vault_id, label, key_type, encrypted_private_key, bits) VALUES "
                "(?, 1, ?, 'ed25519', ?, 256)",
                {"k-" + n, "klucz żółty " + n, QByteArray("\x01\x02secret", 8)});
            c.execute(
                "INSERT INTO identities (sync_uuid, vault_id, label, username, auth_type, ssh_key_id) VALUES "
                "(?, 1, ?, 'root', 'key', ?)",
                {"i-" + n, "Łukasz " + n, i});
            c.execute("INSERT INTO snippets (sync_uuid, vault_id, name, script) VALUES (?, 1, ?, 'uptime\n')",
                      {"s-" + n, "snippet \"" + n + "\""});
            // Group 1 has no parent and the other 39 hang under it, so both a null and a set
            // parent are exported.
            c.execute("INSERT INTO groups_ (sync_uuid, vault_id, name, parent_id) VALUES (?, 1, ?, ?)",
                      {"g-" + n, "group " + n, i > 1 ? DatabaseValue(1) : DatabaseValue()});
            // Every third host has notes with a tab and non-ASCII letters, the others null: host 3
            // gets text, hosts 1 and 2 none.
            c.execute(
                "INSERT INTO hosts (sync_uuid, vault_id, group_id, label, address, ssh_identity_id, notes) VALUES "
                "(?, 1, ?, ?, ?, ?, ?)",
                {"h-" + n, i, "web " + n, "10.0.0." + n, i, i % 3 ? DatabaseValue() : DatabaseValue("zażółć\t" + n)});
            c.execute("INSERT INTO host_tags (sync_uuid, host_id, tag_id) VALUES (?, ?, 1)", {"l-" + n, i});
            c.execute(
                "INSERT INTO port_forward_rules (sync_uuid, vault_id, host_id, direction, local_port) VALUES "
                "(?, 1, ?, 'local', ?)",
                {"r-" + n, i, 8000 + i});
            c.execute(
                "INSERT INTO known_hosts (sync_uuid, hostname, port, key_type, host_key) VALUES "
                "(?, ?, 22, 'ssh-ed25519', 'AAAA')",
                {"n-" + n, "10.0.0." + n});
            c.execute(
                "INSERT INTO connection_history (sync_uuid, host_id, host_label, protocol, connected_at) VALUES "
                "(?, ?, 'web', 'ssh', '2024-05-01 10:00:00')",
                {"c-" + n, i});
            // Odd rounds bury a host and even ones a snippet. No row above has a uuid starting
            // with "gone-", so no tombstone names a row that still exists.
            c.execute("INSERT INTO sync_tombstones (entity_type, sync_uuid, deleted_at) VALUES (?, ?, ?)",
                      {i % 2 ? "hosts" : "snippets", "gone-" + n, "2099-01-01T00:00:00Z"});
        }
    });
    WorkerPool workers{4};
    for (const SyncPayloadSpec& spec : {identities_payload(), records_payload(), auxiliary_payload()}) {
        const Json payload = database.connection(
            [&spec](DatabaseConnection& connection) { return payload_store::export_payload(connection, spec); });
        expect_as_file_text(workers, payload, spec.file_name.toStdString());
        // The sanitised payload is compared as well, with its own one-thread text as the
        // reference.
        expect_as_file_text(workers, payload_rules::sanitize(spec, payload),
                            spec.file_name.toStdString() + " sanitised");
    }
}

// Random payloads of every kind of value, in lists of random lengths.
class RandomFileTextPayload {
public:
    explicit RandomFileTextPayload(unsigned seed)
        : _json(seed,
                {{"a", "b", "Z", "0", " ", ",", "[", "]", "\"", "\\", "\n", "\t", "\x01", "\x7f", "/", "ł", "é", "😀"},
                 30,
                 5}) {}

    // Each key ends in its member's number, a single digit from 0 to 6, so two keys never collide
    // even when their random texts are equal.
    Json payload() {
        Json payload = Json::object();
        const int members = pick(0, 7);
        for (int member = 0; member < members; ++member) {
            const std::string key = _json.text(6) + std::to_string(member);
            // One draw in five gives a lone value instead of a list, which may itself be of any
            // kind the generator yields.
            if (pick(0, 4) == 0) {
                payload[key] = _json.value(0);
                continue;
            }
            Json list = Json::array();
            // The length is drawn once and counted down. One list in four has at most 2 elements,
            // so empty and one-element lists stay frequent beside those of up to 400.
            for (int i = pick(0, 3) == 0 ? pick(0, 2) : pick(0, 400); i > 0; --i) list.push_back(_json.value(0));
            payload[key] = std::move(list);
        }
        return payload;
    }

    // Draws from the same generator as the payload, so the order of calls decides what each call
    // gets.
    int pick(int low, int high) { return _json.pick(low, high); }

private:
    RandomJson _json;
};

TEST(PayloadFileText, RandomPayloadsAreWrittenAsTheOneThreadWriterWritesThem) {
    WorkerPool workers{4};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        RandomFileTextPayload random(seed);
        const Json payload = random.payload();
        expect_as_file_text(workers, payload, "seed " + std::to_string(seed));
        const int pieces = random.pick(1, 40);
        const FileTextOutcome pieced = file_text_pieced(workers, payload, pieces);
        // The comparison above would also accept both writers failing alike; this demands that a
        // random payload is really written.
        ASSERT_TRUE(pieced.text) << "seed " << seed << ": " << pieced.error;
        EXPECT_EQ(*pieced.text, payload_rules::file_text(payload)) << "seed " << seed << " in " << pieces << " pieces";
    }
}

}  // namespace
}  // namespace marivelt::testing
