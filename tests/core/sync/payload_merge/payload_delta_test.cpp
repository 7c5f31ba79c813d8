/*
 * Checks the comparison that decides whether two payloads say the same, and the delta built on it.
 * Canonical equality is held against the canonical texts for pairs of awkward values. The payload
 * tests then build a local and a merged payload and check which records and tombstones
 * payload_delta::changes hands on, and that same_payload agrees with the comparison text. A row id
 * that differs between devices must not count as a change anywhere in this.
 */
#include "core/sync/payload_merge/payload_delta.h"
#include "core/sync/payload_merge/canonical_equality.h"
#include "core/sync/payload_merge/payload_rules.h"
#include "core/sync/payloads/records_payload.h"

#include <gtest/gtest.h>

namespace marivelt {
namespace {

using Json = PayloadJson;

// The comparison stands in for comparing canonical texts: it must agree with them on
// every pair, the awkward number forms included.
TEST(CanonicalEquality, AgreesWithTheCanonicalTexts) {
    // The number one appears as signed, unsigned and floating point, and zero with both signs,
    // since equal numbers may still have different texts. NaN is here because a plain == on
    // doubles calls it unequal to itself, while its text is the same each time.
    const std::vector<Json> values = {
        nullptr,
        true,
        false,
        0,
        1,
        Json(std::uint64_t(1)),
        -1,
        Json(std::uint64_t(18446744073709551615ULL)),
        1.0,
        -0.0,
        0.0,
        1.5,
        std::numeric_limits<double>::quiet_NaN(),
        "",
        "1",
        "\u0142",
        Json::array(),
        Json::array({1, 2}),
        Json::array({2, 1}),
        Json::object(),
        Json::parse(R"({"a": 1, "b": [true, null]})"),
        Json::parse(R"({"b": [true, null], "a": 1})"),
        Json::parse(R"({"a": 1.0, "b": [true, null]})"),
        Json::parse(R"({"a": 1})"),
        Json::parse(R"({"a": 1, "b": [true, null], "c": null})"),
        // Members partly at the same places, partly not.
        Json::parse(R"({"a": 1, "c": null, "b": [true, null]})"),
        Json::parse(R"({"c": null, "a": 1, "b": [true, null]})"),
        Json::parse(R"({"a": 1, "b": [true, null], "d": null})"),
    };
    // Running over the full square compares each value with itself and each pair in both orders,
    // so a comparison that depends on the side is caught too.
    for (const Json& left : values) {
        for (const Json& right : values) {
            EXPECT_EQ(canonically_equal(left, right),
                      payload_rules::canonical_text(left) == payload_rules::canonical_text(right))
                << left.dump() << " vs " << right.dump();
        }
    }
    const Json record = Json::parse(R"({"sync_uuid": "h", "label": "x", "ssh_identity_id": 3})");
    const Json elsewhere = Json::parse(R"({"ssh_identity_id": 9, "label": "x", "sync_uuid": "h"})");
    EXPECT_TRUE(canonically_equal(record, elsewhere, {"ssh_identity_id"}));
    EXPECT_FALSE(canonically_equal(record, elsewhere));
    // Here the member is absent rather than different. That makes the records unequal, unless the
    // member is ignored, as the next check shows.
    EXPECT_FALSE(canonically_equal(record, Json::parse(R"({"sync_uuid": "h", "label": "x"})")));
    EXPECT_TRUE(canonically_equal(record, Json::parse(R"({"sync_uuid": "h", "label": "x"})"), {"ssh_identity_id"}));
}

// The time is the same for all hosts, so an edit shows in the label alone and the delta has to
// find it by content.
Json host(const char* uuid, const char* label, int identity_row) {
    return {{"sync_uuid", uuid},
            {"updated_at", "2024-05-01T10:00:00Z"},
            {"label", label},
            {"ssh_identity_id", identity_row}};
}

Json tombstone(const char* type, const char* uuid, const char* deleted_at) {
    return {{"entity_type", type}, {"sync_uuid", uuid}, {"deleted_at", deleted_at}};
}

// The lists go in as given, without sanitising, so a test decides their order itself.
Json records(Json hosts, Json tombstones) {
    Json payload = payload_rules::empty_payload(records_payload());
    payload["hosts"] = std::move(hosts);
    payload["tombstones"] = std::move(tombstones);
    return payload;
}

// The apply gets only what the local rows do not hold yet; the rest of the merge is
// what they already hold.
TEST(PayloadDelta, KeepsWhatTheLocalPayloadLacksOrHoldsOtherwise) {
    const SyncPayloadSpec spec = records_payload();
    const Json local = records(Json::array({host("h-1", "same", 1), host("h-2", "old", 2), host("h-4", "gone", 4)}),
                               Json::array({tombstone("ssh_keys", "k-1", "2024-05-01T10:00:00Z"),
                                            tombstone("tags", "t-1", "2024-05-01T10:00:00Z")}));
    // h-1 differs in the other device's row id only; h-2 was edited; h-3 is new; h-4
    // is deleted; the key's tombstone is stored here already, the tag's is newer.
    const Json merged = records(Json::array({host("h-1", "same", 7), host("h-2", "new", 2), host("h-3", "added", 3)}),
                                Json::array({tombstone("hosts", "h-4", "2024-06-01T10:00:00Z"),
                                             tombstone("ssh_keys", "k-1", "2024-05-01T10:00:00Z"),
                                             tombstone("tags", "t-1", "2024-06-01T10:00:00Z")}));
    const Json changes = payload_delta::changes(spec, local, merged);

    std::vector<std::string> hosts;
    for (const Json& record : changes["hosts"]) hosts.push_back(record["sync_uuid"].get<std::string>());
    // h-1 differs only in the ignored ssh_identity_id, 1 against 7, and is left out. h-4 has no
    // record in the merge, so its removal travels as a tombstone instead.
    EXPECT_EQ(hosts, std::vector<std::string>({"h-2", "h-3"}));
    std::vector<std::string> tombstones;
    for (const Json& entry : changes["tombstones"]) tombstones.push_back(entry["sync_uuid"].get<std::string>());
    // k-1 has the same deleted_at on both sides and is dropped; t-1 moved from May to June and
    // stays.
    EXPECT_EQ(tombstones, std::vector<std::string>({"h-4", "t-1"}));
    // The delta is a whole payload with its version and lists, also where a list has nothing to
    // apply.
    EXPECT_EQ(changes["version"], 2);
    EXPECT_TRUE(changes["groups"].empty());

    EXPECT_FALSE(payload_delta::same_payload(spec, local, merged));
    EXPECT_TRUE(payload_delta::same_payload(spec, merged, merged));
    // Only the row id of h-1 changes, from 7 to 1, so the payloads must still count as the same
    // and the delta must hold no hosts.
    Json renumbered = merged;
    renumbered["hosts"][0]["ssh_identity_id"] = 1;
    EXPECT_TRUE(payload_delta::same_payload(spec, renumbered, merged));
    EXPECT_EQ(payload_delta::same_payload(spec, renumbered, merged),
              payload_rules::comparison_text(spec, renumbered) == payload_rules::comparison_text(spec, merged));
    EXPECT_TRUE(payload_delta::changes(spec, merged, renumbered)["hosts"].empty());
}

// A tombstone already stored here still goes to the apply while a local record of that
// type and sync_uuid exists, wherever the record stands in the local list.
TEST(PayloadDelta, KeepsAStoredTombstoneThatNamesALocalRecord) {
    const SyncPayloadSpec spec = records_payload();
    const Json stored = tombstone("hosts", "h-1", "2024-05-01T10:00:00Z");
    // Host h-2 exists here but no group h-2, so this tombstone must be left out: a match needs the
    // type as well as the sync_uuid.
    const Json other_type = tombstone("groups", "h-2", "2024-05-01T10:00:00Z");
    // The second list is the first one reversed, so h-1 is found once at the front and once at the
    // end.
    for (const Json& local_hosts : {Json::array({host("h-1", "a", 1), host("h-2", "b", 2), host("h-3", "c", 3)}),
                                    Json::array({host("h-3", "c", 3), host("h-2", "b", 2), host("h-1", "a", 1)})}) {
        const Json local = records(local_hosts, Json::array({other_type, stored}));
        const Json merged =
            records(Json::array({host("h-2", "b", 2), host("h-3", "c", 3)}), Json::array({other_type, stored}));
        const Json changes = payload_delta::changes(spec, local, merged);
        // Asserted because the next check reads the first entry, which must be the tombstone of
        // h-1.
        ASSERT_EQ(changes["tombstones"].size(), 1u) << local_hosts.dump();
        EXPECT_EQ(changes["tombstones"][0], stored);
    }
}

}  // namespace
}  // namespace marivelt
