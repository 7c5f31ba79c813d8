/*
 * Checks the payload rules on a tags spec: hand-built payloads go through sanitize or merge, and
 * the outcome is compared with an expected payload as canonical text. That text has sorted keys,
 * so the member order of a literal does not matter, but the order of records in a list does. The
 * expected side is not sanitised, so its lists must be written in their final order.
 */
#include "core/sync/payload_rules.h"
#include "support/sync_harness.h"

#include <gtest/gtest.h>

namespace marivelt {
namespace {

using payload_rules::canonical_text;
using Json = PayloadJson;

// Shared by the payload helper and the tests, so both sides of a comparison rest on the same spec.
const SyncPayloadSpec SPEC = testing::tags_payload();

Json tag(const char* uuid, const char* updated_at, const char* color) {
    return {{"sync_uuid", uuid}, {"updated_at", updated_at}, {"name", "t"}, {"color", color}};
}

// Puts the lists in as they are, with no tombstones unless some are given. The base from
// empty_payload makes the expected side carry the same fixed parts as a sanitised one.
Json payload(Json tags, Json tombstones = Json::array()) {
    Json result = payload_rules::empty_payload(SPEC);
    result["tags"] = std::move(tags);
    result["tombstones"] = std::move(tombstones);
    return result;
}

// Input that is unusable as a whole, such as an array in place of an object or a number where a
// list belongs, must give the empty payload instead of failing. In the tombstone case two entries
// for tags/x fold into the June one, the extra member goes, and the entry with a blank entity_type
// is dropped.
TEST(PayloadRules, SanitiseKeepsOnlyWellFormedRecordsOnePerSyncUuid) {
    struct Case {
        const char* what;
        Json input;
        Json expected;
    };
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
    for (const Case& c : cases) {
        EXPECT_EQ(canonical_text(payload_rules::sanitize(SPEC, c.input)), canonical_text(c.expected)) << c.what;
    }
}

// Deletion is not weighed by time: "d" was edited locally in 2030 and still yields to a tombstone
// of 2024. For "c" both times are equal, so the choice between "#aaa" and "#bbb" must rest on the
// content; a choice by side would make the two merge directions disagree.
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
    const Json expected =
        payload({tag("a", "2024-05-02T00:00:00Z", "#remote"), tag("b", "2024-05-03T00:00:00Z", "#local"),
                 tag("c", "2024-05-01T00:00:00Z", "#bbb"), tag("e", "2024-05-01T00:00:00Z", "#new")},
                {{{"entity_type", "hosts"}, {"sync_uuid", "h"}, {"deleted_at", "2024-02-01T00:00:00Z"}},
                 {{"entity_type", "tags"}, {"sync_uuid", "d"}, {"deleted_at", "2024-01-01T00:00:00Z"}}});
    EXPECT_EQ(canonical_text(payload_rules::merge(SPEC, local, remote)), canonical_text(expected));
    // Both devices come to the same result, whichever side they stand on.
    EXPECT_EQ(canonical_text(payload_rules::merge(SPEC, remote, local)), canonical_text(expected));
    // Gives 0 even though the merged "b" is the local copy, because remote already holds that
    // uuid. Against the empty payload below, the four records count and the tombstones do not.
    EXPECT_EQ(payload_rules::count_pushed(SPEC, expected, remote), 0);
    EXPECT_EQ(payload_rules::count_pushed(SPEC, expected, payload(Json::array())), 4);
}

// Sorted keys make the text independent of how a value was built: b is written first here and
// comes out last. Non-ASCII letters are escaped in both text forms.
TEST(PayloadRules, CanonicalTextSortsKeysAndEscapesNonAscii) {
    const Json value = {{"b", 1}, {"a", {{"z", "ł"}, {"y", Json::array({1, 2})}}}};
    EXPECT_EQ(canonical_text(value), R"({"a":{"y":[1,2],"z":"\u0142"},"b":1})");
    EXPECT_NE(payload_rules::file_text(value).indexOf("\\u0142"), -1);
}

}  // namespace
}  // namespace marivelt
