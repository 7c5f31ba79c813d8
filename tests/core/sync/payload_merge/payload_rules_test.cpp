/*
 * Pins how sync payloads are cleaned, merged, counted and written as text, using one tags spec
 * shared by the tests. Small builders assemble payloads by hand, the tests pass them through
 * sanitize or merge, and the result is compared as text with a hand-written expected payload.
 * Expected payloads are not sanitised themselves, so their lists must already be trimmed, sorted
 * and free of duplicates. Tests that compare canonical_text ignore member order inside an object,
 * while those that compare file_text also fail when members change places.
 */
#include "core/sync/payload_merge/payload_rules.h"
#include "support/sync_harness.h"

#include <gtest/gtest.h>

namespace marivelt {
namespace {

using payload_rules::canonical_text;
using Json = PayloadJson;

// Built during static initialisation, before any test runs, and only read afterwards. A test that
// needs another spec takes its own copy, as spec_with_row_ids does.
const SyncPayloadSpec SPEC = testing::tags_payload();

// The name is the same for all records, so two copies with the same uuid and time differ in color
// alone. Arguments go in unchanged, which lets a case pass an untrimmed uuid such as " a".
Json tag(const char* uuid, const char* updated_at, const char* color) {
    return {{"sync_uuid", uuid}, {"updated_at", updated_at}, {"name", "t"}, {"color", color}};
}

// Starting from empty_payload keeps whatever else the spec puts into a payload, and only the two
// lists are replaced. Nothing is sorted or trimmed here: the order given is the order the tested
// function sees.
Json payload(Json tags, Json tombstones = Json::array()) {
    Json result = payload_rules::empty_payload(SPEC);
    result["tags"] = std::move(tags);
    result["tombstones"] = std::move(tombstones);
    return result;
}

// In the case with five tags, the number 7, the blank uuid and the record without a uuid are
// dropped. " b " becomes "b" and its time gains the T and Z, while "a" has no time and gets
// 1970-01-01T00:00:00Z. The input order b, a comes out as a, b.
TEST(PayloadRules, SanitiseKeepsOnlyWellFormedRecordsOnePerSyncUuid) {
    struct Case {
        const char* what;
        Json input;
        Json expected;
    };
    // A list holding a single object is spelled Json::array({...}), because a brace list with one
    // JSON value inside may be taken as that value itself rather than as an array around it. Keep
    // that form when adding cases with one record.
    const Case cases[] = {
        {"not an object", Json::array(), payload(Json::array())},
        {"a list key holding no list", {{"tags", "nope"}, {"tombstones", 3}}, payload(Json::array())},
        {"foreign keys and version dropped", {{"version", 99}, {"hosts", Json::array()}}, payload(Json::array())},
        {"non-objects and blank uuids dropped, uuids trimmed, times normalised, sorted",
         {{"tags",
           {7,
            {{"sync_uuid", "  "}},
            {{"updated_at", "2024-01-01"}},
            {{"sync_uuid", " b "}, {"updated_at", "2024-05-01 10:00:00"}},
            {{"sync_uuid", "a"}}}}},
         payload({{{"sync_uuid", "a"}, {"updated_at", "1970-01-01T00:00:00Z"}},
                  {{"sync_uuid", "b"}, {"updated_at", "2024-05-01T10:00:00Z"}}})},
        {"a duplicate keeps the later copy",
         {{"tags", {tag("a", "2024-05-02T00:00:00Z", "#2"), tag(" a", "2024-05-01T00:00:00Z", "#1")}}},
         payload(Json::array({tag("a", "2024-05-02T00:00:00Z", "#2")}))},
        {"tombstones trimmed, reduced to their keys, one per row with the later time",
         {{"tombstones",
           {{{"entity_type", " tags "}, {"sync_uuid", "x"}, {"deleted_at", "2024-05-01 00:00:00"}, {"extra", 1}},
            {{"entity_type", "tags"}, {"sync_uuid", "x"}, {"deleted_at", "2024-06-01T00:00:00Z"}},
            {{"entity_type", ""}, {"sync_uuid", "y"}}}}},
         payload(
             Json::array(),
             Json::array({Json{{"entity_type", "tags"}, {"sync_uuid", "x"}, {"deleted_at", "2024-06-01T00:00:00Z"}}}))},
    };
    // The expectation does not stop the loop, so one run reports all failing cases, each named by
    // its what text.
    for (const Case& c : cases) {
        EXPECT_EQ(canonical_text(payload_rules::sanitize(SPEC, c.input)), canonical_text(c.expected)) << c.what;
    }
}

// Each uuid stands for one rule. "a" is later on the remote side and "b" on the local one; "c"
// ties on time and settles on "#bbb", the larger canonical copy; "e" exists on one side only and
// is added. "d" is deleted although its local edit of 2030 is far later than the tombstone of
// 2024, so a tombstone wins whatever the record's time.
TEST(PayloadRules, MergeLetsTombstonesAndLaterRecordsWinAndTiesSettleOnOneCopy) {
    const Json local = payload(
        {tag("a", "2024-05-01T00:00:00Z", "#local"), tag("b", "2024-05-03T00:00:00Z", "#local"),
         tag("c", "2024-05-01T00:00:00Z", "#aaa"), tag("d", "2030-01-01T00:00:00Z", "#edited")},
        Json::array({Json{{"entity_type", "hosts"}, {"sync_uuid", "h"}, {"deleted_at", "2024-01-01T00:00:00Z"}}}));
    const Json remote =
        payload({tag("a", "2024-05-02T00:00:00Z", "#remote"), tag("b", "2024-05-02T00:00:00Z", "#remote"),
                 tag("c", "2024-05-01T00:00:00Z", "#bbb"), tag("e", "2024-05-01T00:00:00Z", "#new")},
                {{{"entity_type", "tags"}, {"sync_uuid", "d"}, {"deleted_at", "2024-01-01T00:00:00Z"}},
                 {{"entity_type", "hosts"}, {"sync_uuid", "h"}, {"deleted_at", "2024-02-01T00:00:00Z"}}});
    // The "h" tombstone exists on both sides and keeps the later time, February rather than
    // January. Tombstones are listed with hosts before tags, although the remote payload has them
    // the other way round.
    const Json expected =
        payload({tag("a", "2024-05-02T00:00:00Z", "#remote"), tag("b", "2024-05-03T00:00:00Z", "#local"),
                 tag("c", "2024-05-01T00:00:00Z", "#bbb"), tag("e", "2024-05-01T00:00:00Z", "#new")},
                {{{"entity_type", "hosts"}, {"sync_uuid", "h"}, {"deleted_at", "2024-02-01T00:00:00Z"}},
                 {{"entity_type", "tags"}, {"sync_uuid", "d"}, {"deleted_at", "2024-01-01T00:00:00Z"}}});
    EXPECT_EQ(canonical_text(payload_rules::merge(SPEC, local, remote)), canonical_text(expected));
    // Both devices come to the same result, whichever side they stand on.
    EXPECT_EQ(canonical_text(payload_rules::merge(SPEC, remote, local)), canonical_text(expected));
    // The merged "b" is newer than the remote one and still does not count: all four merged uuids
    // exist in remote, so the result is 0. The count is about records the other side lacks, not
    // about updated ones.
    EXPECT_EQ(payload_rules::count_pushed(SPEC, expected, remote), 0);
    // Against an empty payload the records a, b, c and e count, which gives 4. The two tombstones
    // in expected add nothing.
    EXPECT_EQ(payload_rules::count_pushed(SPEC, expected, payload(Json::array())), 4);
}

// The tags payload with a row id that, like the devices' own row ids, decides nothing.
SyncPayloadSpec spec_with_row_ids() {
    SyncPayloadSpec spec = testing::tags_payload();
    // Changes a local copy, so SPEC keeps its own setting. The entity is picked by position, which
    // needs tags to be the first entity of the spec.
    spec.entities[0].comparison_ignored = {QStringLiteral("row_id")};
    return spec;
}

// Two calls with the same uuid and time differ in row_id alone, which makes them equal for a spec
// that ignores that field.
Json tag_with_row(const char* uuid, const char* updated_at, int row) {
    return {{"sync_uuid", uuid}, {"updated_at", updated_at}, {"name", "t"}, {"row_id", row}};
}

// A list that comes sorted with one record per sync_uuid is kept as it is; any other is
// sorted and its copies folded. Compared as file texts: member order and values alike.
TEST(PayloadRules, SanitiseGivesOneSortedCopyPerSyncUuidWhateverTheListsOrder) {
    const SyncPayloadSpec with_rows = spec_with_row_ids();
    // These texts have one fixed width and run from largest unit to smallest, so t1 < t2 < t3
    // holds both as times and as plain text.
    const char* t1 = "2024-05-01T00:00:00Z";
    const char* t2 = "2024-05-02T00:00:00Z";
    const char* t3 = "2024-05-03T00:00:00Z";
    struct Case {
        const char* what;
        // A reference, not a copy: the spec named in a case must outlive the table. SPEC and
        // with_rows both do.
        const SyncPayloadSpec& spec;
        Json input;
        Json expected;
    };
    const Case cases[] = {
        {"already sorted, one each", SPEC, Json::array({tag("a", t1, "#1"), tag("b", t1, "#2"), tag("c", t2, "#3")}),
         Json::array({tag("a", t1, "#1"), tag("b", t1, "#2"), tag("c", t2, "#3")})},
        {"sorted, times normalised in place and a missing one added last", SPEC,
         Json::array({Json{{"sync_uuid", "a"}, {"updated_at", "2024-05-01 00:00:00"}, {"name", "t"}},
                      Json{{"sync_uuid", "b"}, {"name", "t"}}}),
         Json::array({Json{{"sync_uuid", "a"}, {"updated_at", t1}, {"name", "t"}},
                      Json{{"sync_uuid", "b"}, {"name", "t"}, {"updated_at", "1970-01-01T00:00:00Z"}}})},
        {"unsorted", SPEC, Json::array({tag("c", t1, "#3"), tag("a", t1, "#1"), tag("b", t1, "#2")}),
         Json::array({tag("a", t1, "#1"), tag("b", t1, "#2"), tag("c", t1, "#3")})},
        {"a duplicate apart keeps the later copy", SPEC,
         Json::array({tag("a", t2, "#new"), tag("b", t1, "#b"), tag("a", t1, "#old")}),
         Json::array({tag("a", t2, "#new"), tag("b", t1, "#b")})},
        {"adjacent duplicates, the later copy last", SPEC, Json::array({tag("a", t1, "#old"), tag("a", t2, "#new")}),
         Json::array({tag("a", t2, "#new")})},
        {"three copies, the latest in the middle", SPEC,
         Json::array({tag("a", t1, "#1"), tag("a", t3, "#3"), tag("a", t2, "#2")}), Json::array({tag("a", t3, "#3")})},
        {"copies at one time: the larger canonical copy, whichever comes first", SPEC,
         Json::array({tag("a", t1, "#bbb"), tag("a", t1, "#aaa"), tag("b", t1, "#aaa"), tag("b", t1, "#bbb")}),
         Json::array({tag("a", t1, "#bbb"), tag("b", t1, "#bbb")})},
        {"copies at one time differing in ignored fields only: the first stays", with_rows,
         Json::array({tag_with_row("a", t1, 2), tag_with_row("a", t1, 1)}), Json::array({tag_with_row("a", t1, 2)})},
        {"sorted as sent but not once trimmed", SPEC,
         Json::array({tag(" a", t2, "#trimmed"), tag("a", t1, "#plain"), tag("b", t1, "#b")}),
         Json::array({tag("a", t2, "#trimmed"), tag("b", t1, "#b")})},
        {"a sync_uuid trimmed of a non-ASCII blank", SPEC, Json::array({tag("b", t1, "#b"), tag("a\u00a0", t1, "#a")}),
         Json::array({tag("a", t1, "#a"), tag("b", t1, "#b")})},
    };
    for (const Case& c : cases) {
        // The payload helper is tied to SPEC, so both payloads are built here from the case's own
        // spec.
        Json input = payload_rules::empty_payload(c.spec);
        input["tags"] = c.input;
        Json expected = payload_rules::empty_payload(c.spec);
        expected["tags"] = c.expected;
        EXPECT_EQ(payload_rules::file_text(payload_rules::sanitize(c.spec, input)), payload_rules::file_text(expected))
            << c.what;
    }
}

// Payloads that were not sanitised (lists out of order) merge as sanitised ones do.
TEST(PayloadRules, MergeOfListsOutOfOrderGivesTheSortedMerge) {
    const char* t1 = "2024-05-01T00:00:00Z";
    const char* t2 = "2024-05-02T00:00:00Z";
    // Has the same time as the local record "d", so this also covers a tombstone that is not later
    // than the record it removes.
    const Json deleted = Json::array({Json{{"entity_type", "tags"}, {"sync_uuid", "d"}, {"deleted_at", t1}}});
    const Json local = payload({tag("c", t1, "#local"), tag("a", t2, "#local"), tag("d", t1, "#gone")});
    const Json remote = payload({tag("b", t1, "#remote"), tag("a", t1, "#remote"), tag("c", t2, "#remote")}, deleted);
    const Json expected = payload({tag("a", t2, "#local"), tag("b", t1, "#remote"), tag("c", t2, "#remote")}, deleted);
    EXPECT_EQ(payload_rules::file_text(payload_rules::merge(SPEC, local, remote)), payload_rules::file_text(expected));
    EXPECT_EQ(payload_rules::file_text(payload_rules::merge(SPEC, remote, local)), payload_rules::file_text(expected));
    EXPECT_EQ(payload_rules::count_pushed(SPEC, expected, remote), 0);
    // Only "b" is missing from local, hence 1. "c" changed to the remote copy but its uuid was
    // already there, so it does not count.
    EXPECT_EQ(payload_rules::count_pushed(SPEC, expected, local), 1);
}

// Keys are sorted at both levels, so a comes before b and y before z, while the array keeps its
// order [1,2]. The letter ł is U+0142 and must appear as a six-character escape.
TEST(PayloadRules, CanonicalTextSortsKeysAndEscapesNonAscii) {
    const Json value = {{"b", 1}, {"a", {{"z", "ł"}, {"y", Json::array({1, 2})}}}};
    EXPECT_EQ(canonical_text(value), R"({"a":{"y":[1,2],"z":"\u0142"},"b":1})");
    // Looks for the escape alone and leaves the layout of file_text open.
    EXPECT_NE(payload_rules::file_text(value).indexOf("\\u0142"), -1);
}

}  // namespace
}  // namespace marivelt
