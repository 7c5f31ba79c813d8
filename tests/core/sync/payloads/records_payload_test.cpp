/*
 * Checks what a merge of the records payload does with tags of one name and with links that join
 * the same host and tag. Each case puts tags and links on one side, merges it with an empty
 * payload and compares the whole result, tombstones included, with the expected payload. As the
 * other side is empty, a record that changes or goes does so through folding and not through a
 * conflict between two sides.
 */
#include "core/sync/payloads/records_payload.h"
#include "core/sync/payload_merge/payload_rules.h"

#include <gtest/gtest.h>

namespace marivelt {
namespace {

using Json = PayloadJson;

// One time for all records: no copy is newer, so the sync_uuid has to decide.
const char* AT = "2024-05-01T00:00:00Z";

Json tag(const char* uuid, const char* name) {
    return {{"sync_uuid", uuid}, {"updated_at", AT}, {"name", name}, {"color", "#fff"}};
}

Json host_tag_link(const char* uuid, const char* host, const char* tag) {
    return {{"sync_uuid", uuid}, {"updated_at", AT}, {"host_sync_uuid", host}, {"tag_sync_uuid", tag}};
}

// The tombstone expected for a folded record. Its deleted_at equals the records' own time, so a
// merge that stamped the current clock would fail here.
Json dropped(const char* type, const char* uuid) {
    return {{"entity_type", type}, {"sync_uuid", uuid}, {"deleted_at", AT}};
}

// Tags of one name fold into the smallest sync_uuid, and of links naming one host and
// tag the first (smallest sync_uuid) stays, wherever the others stand in the list.
TEST(RecordsPayload, MergeFoldsTagsOfOneNameAndLinksOfOneHostAndTag) {
    const SyncPayloadSpec spec = records_payload();
    struct Case {
        const char* what;
        Json tags;
        Json links;
        Json expected_tags;
        Json expected_links;
        Json expected_tombstones;
    };
    // In the third case t-2 folds into t-1, so l-1 now names h-1 and t-1 just as l-2 does. l-1 has
    // the smaller sync_uuid and stays, l-2 goes, and l-3 is merely pointed at t-1. The tombstones
    // are listed with host_tags before tags, and that order is part of the check.
    const Case cases[] = {
        {"nothing to fold", Json::array({tag("t-1", "a"), tag("t-2", "b")}),
         Json::array({host_tag_link("l-1", "h-1", "t-1"), host_tag_link("l-2", "h-1", "t-2"),
                      host_tag_link("l-3", "h-2", "t-1")}),
         Json::array({tag("t-1", "a"), tag("t-2", "b")}),
         Json::array({host_tag_link("l-1", "h-1", "t-1"), host_tag_link("l-2", "h-1", "t-2"),
                      host_tag_link("l-3", "h-2", "t-1")}),
         Json::array()},
        {"one host and tag linked twice, apart in the list", Json::array({tag("t-1", "a")}),
         Json::array({host_tag_link("l-1", "h-2", "t-1"), host_tag_link("l-2", "h-1", "t-1"),
                      host_tag_link("l-3", "h-2", "t-1")}),
         Json::array({tag("t-1", "a")}),
         Json::array({host_tag_link("l-1", "h-2", "t-1"), host_tag_link("l-2", "h-1", "t-1")}),
         Json::array({dropped("host_tags", "l-3")})},
        {"links folded onto the surviving tag", Json::array({tag("t-1", "a"), tag("t-2", "a")}),
         Json::array({host_tag_link("l-1", "h-1", "t-2"), host_tag_link("l-2", "h-1", "t-1"),
                      host_tag_link("l-3", "h-2", "t-2")}),
         Json::array({tag("t-1", "a")}),
         Json::array({host_tag_link("l-1", "h-1", "t-1"), host_tag_link("l-3", "h-2", "t-1")}),
         Json::array({dropped("host_tags", "l-2"), dropped("tags", "t-2")})},
        {"a link without a host is never a duplicate", Json::array({tag("t-1", "a")}),
         Json::array({Json{{"sync_uuid", "l-1"}, {"tag_sync_uuid", "t-1"}, {"updated_at", AT}},
                      Json{{"sync_uuid", "l-2"}, {"tag_sync_uuid", "t-1"}, {"updated_at", AT}}}),
         Json::array({tag("t-1", "a")}),
         Json::array({Json{{"sync_uuid", "l-1"}, {"tag_sync_uuid", "t-1"}, {"updated_at", AT}},
                      Json{{"sync_uuid", "l-2"}, {"tag_sync_uuid", "t-1"}, {"updated_at", AT}}}),
         Json::array()},
    };
    for (const Case& c : cases) {
        Json side = payload_rules::empty_payload(spec);
        side["tags"] = c.tags;
        side["host_tags"] = c.links;
        Json expected = payload_rules::empty_payload(spec);
        expected["tags"] = c.expected_tags;
        expected["host_tags"] = c.expected_links;
        expected["tombstones"] = c.expected_tombstones;
        // Both payloads are compared as the text of a file, so the order of records and the layout
        // have to match as well as the values.
        EXPECT_EQ(payload_rules::file_text(payload_rules::merge(spec, side, payload_rules::empty_payload(spec))),
                  payload_rules::file_text(expected))
            << c.what;
    }
}

}  // namespace
}  // namespace marivelt
