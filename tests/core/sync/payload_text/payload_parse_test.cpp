/*
 * Checks that parsing a payload's text in pieces on a worker pool gives what one whole read gives:
 * the same value down to member order and number kinds, or the same kind of error with the same
 * text. Both reads are turned into an outcome and compared for several piece counts. The texts are
 * a hand-made table of valid and malformed JSON, random payloads read back and then damaged by one
 * byte, and a file of 8000 hosts that is read with the default cutting.
 */
#include "core/sync/payload_text/payload_parse.h"

#include "core/sync/payload_text/payload_file_writer.h"
#include "support/random_json.h"
#include "support/task_runner.h"
#include "utils/json_reader.h"

#include <gtest/gtest.h>

#include <exception>
#include <random>
#include <string>
#include <vector>

namespace marivelt::testing {
namespace {

using Json = PayloadJson;

// Equal as values, and alike in everything the two parses could tell apart: member
// order and each number's kind (the library's == holds 1 and 1u for equal).
::testing::AssertionResult identical(const Json& left, const Json& right, const std::string& where = "$") {
    // Signed, unsigned and float are separate types here, though the library names them all
    // "number", so a failure reading "number vs number" means that the kinds differ.
    if (left.type() != right.type())
        return ::testing::AssertionFailure() << where << ": " << left.type_name() << " vs " << right.type_name();
    if (left.is_object()) {
        if (left.size() != right.size()) return ::testing::AssertionFailure() << where << ": member counts differ";
        auto other = right.begin();
        // Walks both objects side by side, which the equal sizes allow. Looking members up by key
        // instead would miss a change of order.
        for (auto member = left.begin(); member != left.end(); ++member, ++other) {
            if (member.key() != other.key())
                return ::testing::AssertionFailure() << where << ": " << member.key() << " vs " << other.key();
            // The path grows with the depth, so a failure names its place, as in $.hosts[3].label.
            // The first difference ends the comparison.
            auto inner = identical(*member, *other, where + "." + member.key());
            if (!inner) return inner;
        }
        return ::testing::AssertionSuccess();
    }
    if (left.is_array()) {
        if (left.size() != right.size()) return ::testing::AssertionFailure() << where << ": lengths differ";
        for (std::size_t i = 0; i < left.size(); ++i) {
            auto inner = identical(left[i], right[i], where + "[" + std::to_string(i) + "]");
            if (!inner) return inner;
        }
        return ::testing::AssertionSuccess();
    }
    // A float's zero keeps its sign in what a writer writes: compare the texts too.
    if (left != right || left.dump() != right.dump())
        return ::testing::AssertionFailure() << where << ": " << left.dump() << " vs " << right.dump();
    return ::testing::AssertionSuccess();
}

// What a read ended with: its value, or the error's kind and text.
struct ReadOutcome {
    // Empty exactly when the read raised an error; the two strings below stay empty when it
    // succeeded.
    std::optional<Json> value;
    std::string error_kind;
    std::string error;
};

// The kind and text of the error a read raised.
void take_error(ReadOutcome& outcome, const std::exception_ptr& raised) {
    try {
        // Rethrowing lets the handlers sort the error by its type. They are tried in order, so
        // std::exception has to stay last, or it would take the errors derived from it and their
        // kind would be lost.
        std::rethrow_exception(raised);
    } catch (const JsonTooDeep& error) {
        outcome.error_kind = "too deep";
        outcome.error = error.what();
    } catch (const JsonReadError& error) {
        outcome.error_kind = "not JSON";
        outcome.error = error.what();
    } catch (const std::exception& error) {
        outcome.error_kind = "other";
        outcome.error = error.what();
    }
}

// The reference: one read of the whole text, with the depth limit for payloads.
ReadOutcome whole_outcome(const QByteArray& bytes) {
    ReadOutcome outcome;
    try {
        outcome.value = json_reader::read(bytes, json_reader::PAYLOAD_DEPTH);
    } catch (...) {
        take_error(outcome, std::current_exception());
    }
    return outcome;
}

// The task hands over the raised exception itself, not just its text, so take_error can sort it by
// type as it does for the whole read.
ReadOutcome pieced_outcome(WorkerPool& workers, const QByteArray& bytes, std::optional<int> pieces) {
    TaskOutcome<Json> task =
        pieces ? run_task(payload_parse::read(workers, bytes, *pieces)) : run_task(payload_parse::read(workers, bytes));
    ReadOutcome outcome;
    outcome.value = std::move(task.value);
    if (task.raised) take_error(outcome, task.raised);
    return outcome;
}

// The pieced read gives what the whole read gives, however finely the text is cut.
void expect_as_whole_read(WorkerPool& workers, const QByteArray& bytes, const std::string& name) {
    const ReadOutcome whole = whole_outcome(bytes);
    // 100000 exceeds the number of elements in any text here, so it asks for the finest cut.
    for (const std::optional<int> pieces :
         {std::optional<int>(), std::optional<int>(1), std::optional<int>(3), std::optional<int>(100000)}) {
        const ReadOutcome pieced = pieced_outcome(workers, bytes, pieces);
        const std::string context = name + " in " + (pieces ? std::to_string(*pieces) : std::string("default")) +
                                    " pieces: " + bytes.left(120).toStdString();
        // Fatal, because the value is dereferenced below. It ends this text's remaining piece
        // counts, not the calling test.
        ASSERT_EQ(pieced.value.has_value(), whole.value.has_value())
            << context << "\nwhole: " << whole.error << "\npieced: " << pieced.error;
        if (whole.value) {
            EXPECT_TRUE(identical(*pieced.value, *whole.value)) << context;
        } else {
            // The kind is compared beside the text, since two error types could carry the same
            // message.
            EXPECT_EQ(pieced.error_kind, whole.error_kind) << context;
            EXPECT_EQ(pieced.error, whole.error) << context;
        }
    }
}

Json sample_payload() {
    Json payload = Json::object();
    payload["version"] = 2;
    // The second group's name holds quotes, brackets and a comma, which must not be taken for
    // structure when the text is cut.
    payload["groups"] = Json::array({Json{{"sync_uuid", "g-1"}, {"name", "web"}, {"parent_sync_uuid", nullptr}},
                                     Json{{"sync_uuid", "g-2"}, {"name", "edge \"eu\" {[,]}"}, {"sort_order", -3}}});
    payload["tags"] = Json::array();
    Json hosts = Json::array();
    for (int i = 0; i < 40; ++i) {
        // Hosts 0, 7, 14 and so on have a label full of escapes, and every fifth has notes with
        // brackets and commas; host 35 has both. The other notes are null, and the ports run from
        // 22 to 61.
        hosts.push_back(Json{{"sync_uuid", "h-" + std::to_string(i)},
                             {"updated_at", "2024-05-01 10:00:00"},
                             {"label", i % 7 ? "web " + std::to_string(i) : "zażółć \\ \" \n\t 😀"},
                             {"ssh_port", 22 + i},
                             {"rdp_audio", i % 2 == 0},
                             {"notes", i % 5 ? Json(nullptr) : Json("a, b ] } [ {")},
                             {"tag_sync_uuids", Json::array({"t-1", "t-2"})}});
    }
    payload["hosts"] = std::move(hosts);
    payload["tombstones"] = Json::array({Json{{"entity_type", "hosts"}, {"sync_uuid", "h-x"}}});
    return payload;
}

// The object and the hosts array add two levels to the count: 14 gives a depth of 16, 15 gives 17.
QByteArray nested(int arrays) {
    return QByteArray("{\"hosts\": [") + QByteArray(arrays, '[') + QByteArray(arrays, ']') + "]}";
}

TEST(PayloadParse, ReadsWhatTheWholeReadReadsOrFailsAsItFails) {
    WorkerPool workers{4};
    // The source of the truncated texts below too. The writer escapes everything outside ASCII,
    // while the compact variant from dump() keeps raw UTF-8, so both spellings are read.
    const QByteArray own_file = PayloadFileWriter::write(sample_payload());
    // The table fixes no expected results; the whole read decides for each text. Several entries
    // tempt a cutter: commas and brackets inside strings, a key repeated under an escaped
    // spelling, a fault that lies beyond the object's end. 1e400 is too large for a double, while
    // 1e-400 is too small. The NUL text gives its length, 18, because a literal's length would
    // otherwise end at the NUL. Forty brackets inside a string add no depth.
    const std::vector<std::pair<std::string, QByteArray>> texts = {
        {"own file", own_file},
        {"own file, compact", QByteArray::fromStdString(sample_payload().dump())},
        {"own file with CRLF and tabs", QByteArray(own_file).replace("\n", "\r\n").replace("  ", "\t")},
        {"empty object", "{}"},
        {"empty arrays", "{\"hosts\": [ ], \"tags\": [], \"version\": 2}"},
        {"scalars among the arrays", "{\"version\": 2, \"a\": [1], \"b\": \"x,]\", \"c\": {\"d\": [1, 2]}, \"e\": -0}"},
        {"top-level objects and scalars only", "{\"a\": {\"b\": 1}, \"c\": true, \"d\": null, \"e\": 1.5e3}"},
        {"numbers at the limits",
         "{\"n\": [18446744073709551615, -9223372036854775808, 9223372036854775807, 1E2, 0.1, -0, -0.0, 1e-400]}"},
        {"number overflow", "{\"n\": [1, 1e400]}"},
        {"repeated top-level key", "{\"hosts\": [1], \"tags\": [], \"hosts\": [2]}"},
        {"repeated top-level key, one escaped", "{\"ho\\u0073ts\": [1], \"hosts\": [2]}"},
        {"repeated member in a record", "{\"hosts\": [{\"a\": 1, \"b\": 2, \"a\": {\"c\": 3}}, {\"a\": 1, \"b\": 2}]}"},
        {"repeated member after a shape was seen",
         "{\"hosts\": [{\"a\": 1, \"b\": 2}, {\"a\": 1, \"b\": 2}, {\"b\": 3, \"a\": 4, \"b\": [5]}]}"},
        {"repeated member, deeper", "{\"hosts\": [{\"x\": {\"k\": 1, \"j\": 0, \"k\": 2}, \"x\": {\"k\": 3}}]}"},
        {"brackets and commas in strings",
         "{\"hosts\": [\"],[\", \"}{\", {\"a,]\": \"\\\"],\"}, \"\\\\\", \"\\\\\\\"\"]}"},
        {"escaped quote in a key", "{\"a\\\"b\": [1], \"c\": [\"\\u00e9\\ud83d\\ude00\"]}"},
        {"non-ASCII", "{\"zażółć\": [\"gęślą jaźń 😀\", {\"ключ\": \"значение\"}]}"},
        {"invalid UTF-8 in a string", "{\"hosts\": [\"ok\", \"\xff\"]}"},
        {"invalid UTF-8 in a key", "{\"\xc3\": [1]}"},
        {"lone surrogate", "{\"hosts\": [\"\\ud800\"]}"},
        {"raw control character in a string", "{\"hosts\": [\"a\tb\"]}"},
        {"raw newline in a string", "{\"hosts\": [\"a\nb\", \"c\"]}"},
        {"NUL byte", QByteArray("{\"hosts\": [\"a\0b\"]}", 18)},
        {"deepest allowed", nested(14)},
        {"one level too deep", nested(15)},
        {"far too deep", nested(5000)},
        {"too deep in a top-level object",
         "{\"a\": " + QByteArray(16, '{').replace("{", "{\"b\":") + "1" + QByteArray(16, '}') + "}"},
        {"too deep after the end", "{\"a\": [1]} " + QByteArray(20, '[')},
        {"too deep inside a string is not deep", "{\"a\": [\"" + QByteArray(40, '[') + "\"]}"},
        {"missing comma between elements", "{\"hosts\": [1 2]}"},
        {"empty element", "{\"hosts\": [1,,2]}"},
        {"leading comma", "{\"hosts\": [,1]}"},
        {"trailing comma in an array", "{\"hosts\": [1,]}"},
        {"only a comma", "{\"hosts\": [ , ]}"},
        {"trailing comma in the object", "{\"hosts\": [1],}"},
        {"missing colon", "{\"hosts\" [1]}"},
        {"unquoted key", "{hosts: [1]}"},
        {"mismatched brackets", "{\"hosts\": [{\"a\": 1]}]}"},
        {"mismatched array end", "{\"hosts\": [1}}"},
        {"unterminated string", "{\"hosts\": [\"abc]}"},
        {"escape at the end", "{\"hosts\": [\"abc\\"},
        {"comment", "{\"hosts\": [1 /* two */, 2]}"},
        {"bare word", "{\"hosts\": [nul]}"},
        {"trailing junk", "{\"hosts\": [1]} x"},
        {"second object", "{\"hosts\": [1]}{}"},
        {"stray closing bracket", "{\"hosts\": [1]}]"},
        {"trailing whitespace", "{\"hosts\": [1]} \r\n\t "},
        {"leading whitespace", " \n{\"hosts\": [1]}"},
        {"byte-order mark", "\xef\xbb\xbf{\"hosts\": [1]}"},
        {"top-level array", "[{\"hosts\": [1]}]"},
        {"top-level number", "42"},
        {"top-level string", "\"{}\""},
        {"top-level null", "null"},
        {"empty text", ""},
        {"whitespace only", "  \n"},
        {"truncated in the middle", own_file.left(own_file.size() / 2)},
        {"truncated by one byte", own_file.left(own_file.size() - 1)},
        {"truncated before the last array ends", own_file.left(own_file.lastIndexOf(']'))},
        {"truncated inside a string", own_file.left(own_file.indexOf("zażółć") + 3)},
        {"sign-in page", "<!DOCTYPE html><html><body>Sign in</body></html>"},
    };
    for (const auto& [name, bytes] : texts) expect_as_whole_read(workers, bytes, name);
}

// Random payloads of every kind of value, written as our files are: read back, they
// are what was written, and the whole read agrees; so it does on each text broken.
class RandomPayload {
public:
    explicit RandomPayload(unsigned seed)
        : _json(seed, {{"a", "b",  "Z",  "0",  " ",  ",",    ":", "[", "]", "{",
                        "}", "\"", "\\", "\n", "\t", "\x01", "/", "ł", "é", "😀"},
                       40,
                       4}) {}

    // One to six lists of up to 60 records, besides a version number. The list names are numbered,
    // so none replaces another, and the text is never empty.
    Json payload() {
        Json payload = Json::object();
        payload["version"] = pick(1, 3);
        const int lists = pick(1, 6);
        for (int list = 0; list < lists; ++list) {
            Json records = Json::array();
            const int count = pick(0, 60);
            for (int i = 0; i < count; ++i) records.push_back(record());
            payload["list_" + std::to_string(list)] = std::move(records);
        }
        return payload;
    }

    int pick(int low, int high) { return _json.pick(low, high); }

private:
    Json record() {
        Json record = Json::object();
        const int members = pick(0, 12);
        // Assigning by key means that a text drawn twice overwrites the first value. A record can
        // thus have fewer members than were drawn, but never a repeated one; repeated members are
        // left to the hand-made table.
        for (int i = 0; i < members; ++i) record[_json.text(8)] = _json.value(0);
        return record;
    }

    RandomJson _json;
};

TEST(PayloadParse, RandomPayloadsReadBackAsWrittenAndBrokenOnesFailAsTheWholeRead) {
    WorkerPool workers{4};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        RandomPayload random(seed);
        const Json payload = random.payload();
        const QByteArray text = PayloadFileWriter::write(payload);
        // Read with a random count of 1 to 12 pieces and checked against the payload itself, so an
        // error shared by both ways of reading would show as well.
        const TaskOutcome<Json> read = run_task(payload_parse::read(workers, text, random.pick(1, 12)));
        ASSERT_TRUE(read.value) << "seed " << seed << ": " << read.error.toStdString();
        // The kinds of numbers are the parse's own (non-negative integers read unsigned).
        EXPECT_EQ(*read.value, payload) << "seed " << seed;
        // The dumps also tell apart what == may hold equal, such as 0.0 and -0.0.
        EXPECT_EQ(read.value->dump(), payload.dump()) << "seed " << seed;
        expect_as_whole_read(workers, text, "seed " + std::to_string(seed));

        QByteArray broken = text;
        // A valid index, since the text holds at least the version and one list. All three kinds
        // of damage below use it.
        const auto at = random.pick(0, static_cast<int>(text.size()) - 1);
        // Removes, inserts or overwrites one byte. The new byte is mostly JSON structure, drawn by
        // index from a literal: 0 to 4 covers its five characters, 0 to 6 the seven of the other,
        // and neither reaches the terminating NUL.
        switch (random.pick(0, 2)) {
            case 0:
                broken.remove(at, 1);
                break;
            case 1:
                broken.insert(at, "\",]}["[random.pick(0, 4)]);
                break;
            default:
                broken[at] = "\",]}[ \\"[random.pick(0, 6)];
                break;
        }
        // A damaged text need not be invalid: a letter lost from a string or a space from the
        // indentation still parses. So it is compared with the whole read instead of being
        // expected to fail.
        expect_as_whole_read(workers, broken, "broken seed " + std::to_string(seed));
    }
}

// A text large enough to be cut by the default read, as our own writer writes it.
TEST(PayloadParse, LargeOwnFileReadsInPiecesAsWritten) {
    WorkerPool workers{4};
    Json payload = sample_payload();
    // A reference into the payload, so the hosts pushed below become part of what is written.
    Json& hosts = payload["hosts"];
    // Appends copies of earlier hosts. The array grows by one each round, so i stays 40 behind its
    // size and the 40 samples repeat: host 40 equals host 0, and 8000 hosts are 200 rounds of
    // them.
    for (int i = 0; hosts.size() < 8000; ++i) hosts.push_back(hosts[static_cast<std::size_t>(i)]);
    const QByteArray text = PayloadFileWriter::write(payload);
    // Guards the premise of the test: 1 << 20 is 1048576 bytes, about 131 for each host. Should
    // the sample records shrink below that, this fails instead of letting a small text pass for a
    // large one.
    ASSERT_GT(text.size(), 1 << 20);
    expect_as_whole_read(workers, text, "large own file");
    // Read once more without a piece count and compared with the payload that was written, not
    // with another read.
    const TaskOutcome<Json> read = run_task(payload_parse::read(workers, text));
    ASSERT_TRUE(read.value) << read.error.toStdString();
    EXPECT_EQ(*read.value, payload);
    EXPECT_EQ(read.value->dump(), payload.dump());
}

}  // namespace
}  // namespace marivelt::testing
