/*
 * Holds PayloadMergeOutcome::of against a plain reference that merges first and then compares the
 * result with each side. Most tests send their inputs through expect_same_outcome, which runs both
 * ways and compares each output. The inputs go from hand-written cases over payloads that were not
 * sanitised and a spec with its own settling step to random payloads of three specs. One test
 * looks at the sides after the call instead, to see which records were moved out of them.
 */
#include "core/sync/payload_merge/payload_merge_outcome.h"
#include "core/sync/payload_merge/payload_delta.h"
#include "core/sync/payload_merge/payload_rules.h"
#include "core/sync/payloads/auxiliary_payload.h"
#include "core/sync/payloads/identities_payload.h"
#include "core/sync/payloads/records_payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace marivelt {
// Named: the test files of a folder are compiled together.
namespace merge_outcome_test {
namespace {

using Json = PayloadJson;

// A tombstone at OLD is past this cutoff, while MID and LATE are inside it. MID against LATE
// decides which of two versions is newer.
const std::string CUTOFF = "2024-03-01T00:00:00Z";
const char* const OLD = "2024-01-01T00:00:00Z";  // before the cutoff
const char* const MID = "2024-04-01T00:00:00Z";
const char* const LATE = "2024-05-01T00:00:00Z";

// The merge and its comparisons one after the other on copies, as a cycle did them
// before: what the outcome must give for every input.
PayloadMergeOutcome outcome_by_steps(const SyncPayloadSpec& spec, const Json& local, const Json& remote,
                                     const std::string& cutoff) {
    PayloadMergeOutcome outcome;
    outcome.merged = payload_rules::merge(spec, local, remote, cutoff);
    // The cloud needs an upload only if it differs from the merge, and pushed is counted only
    // then; otherwise it keeps its default.
    outcome.upload = !payload_delta::same_payload(spec, remote, outcome.merged);
    if (outcome.upload) outcome.pushed = payload_rules::count_pushed(spec, outcome.merged, remote);
    // The same question for this device: its rows need an apply only if the merge says something
    // they do not.
    outcome.apply = !payload_delta::same_payload(spec, local, outcome.merged);
    if (outcome.apply) {
        bool fresh = true;
        // A side is fresh if none of its members is a list with entries. The version number does
        // not count, so an empty payload is fresh, and one host is enough to end that. A null
        // payload has no members and is fresh as well.
        for (const auto& [key, member] : local.items()) fresh = fresh && !(member.is_array() && !member.empty());
        // For a fresh side the whole merge is what has to be applied, so changes stays at its
        // default and the flag says to use merged.
        outcome.changes_are_merge = fresh;
        if (!fresh) outcome.changes = payload_delta::changes(spec, local, outcome.merged);
    }
    return outcome;
}

// Compares every output; the trees by their exact form (member order and number types
// included) and by the bytes written to the cloud.
void expect_same_outcome(const SyncPayloadSpec& spec, const Json& local, const Json& remote, const std::string& cutoff,
                         const std::string& what) {
    SCOPED_TRACE(what);
    const PayloadMergeOutcome expected = outcome_by_steps(spec, local, remote, cutoff);
    // The call may take records out of the sides it is given, so it gets copies. The expected
    // outcome above was computed from the untouched originals, which the caller may use again with
    // the sides swapped.
    Json local_side = local;
    Json remote_side = remote;
    const PayloadMergeOutcome actual =
        PayloadMergeOutcome::of(spec, std::move(local_side), std::move(remote_side), cutoff);
    EXPECT_EQ(actual.merged.dump(), expected.merged.dump());
    EXPECT_EQ(payload_rules::file_text(actual.merged), payload_rules::file_text(expected.merged));
    EXPECT_EQ(actual.upload, expected.upload);
    EXPECT_EQ(actual.pushed, expected.pushed);
    EXPECT_EQ(actual.apply, expected.apply);
    EXPECT_EQ(actual.changes_are_merge, expected.changes_are_merge);
    // This also checks that changes stays unset where there is nothing to apply or the merge
    // itself is applied.
    EXPECT_EQ(actual.changes.dump(), expected.changes.dump());
}

// The identity row id is the same by default, so hosts differ in it only where a case asks for
// that.
Json host(const char* uuid, const char* at, const char* label, int identity_id = 1) {
    return {{"sync_uuid", uuid}, {"updated_at", at}, {"label", label}, {"ssh_identity_id", identity_id}};
}

Json tag(const char* uuid, const char* at, const char* name) {
    return {{"sync_uuid", uuid}, {"updated_at", at}, {"name", name}};
}

// A link names its host and its tag by sync_uuid, so folding two tags into one also affects the
// links that point to them.
Json link(const char* uuid, const char* host_uuid, const char* tag_uuid, const char* at = MID) {
    return {{"sync_uuid", uuid}, {"updated_at", at}, {"host_sync_uuid", host_uuid}, {"tag_sync_uuid", tag_uuid}};
}

Json tombstone(const char* type, const char* uuid, const char* at) {
    return {{"entity_type", type}, {"sync_uuid", uuid}, {"deleted_at", at}};
}

// A records payload as sanitising leaves it.
Json records(Json hosts, Json tags = Json::array(), Json links = Json::array(), Json tombstones = Json::array()) {
    Json raw = {{"hosts", std::move(hosts)},
                {"tags", std::move(tags)},
                {"host_tags", std::move(links)},
                {"tombstones", std::move(tombstones)}};
    return payload_rules::sanitize(records_payload(), raw);
}

TEST(PayloadMergeOutcome, GivesWhatTheStepsGiveOnAwkwardRecords) {
    const SyncPayloadSpec spec = records_payload();
    const Json empty = payload_rules::empty_payload(spec);
    const Json vault = records({host("h1", MID, "one"), host("h2", MID, "two")}, {tag("t1", MID, "x")},
                               {link("l1", "h1", "t1")}, {tombstone("hosts", "h9", MID)});
    // The cutoff has a default, so a case names it only to test another one; the empty string
    // stands for no cutoff.
    struct Case {
        const char* what;
        Json local;
        Json remote;
        std::string cutoff = CUTOFF;
    };
    // Example: in "a later edit here" h1 is at LATE on this side and at MID in the cloud, and all
    // else is equal. The merge then equals the local side, so there is an upload and no apply;
    // with the sides swapped it is the other way round. In "clashing tag names are folded" the
    // tags t1 and t2 are both named x and each has a link from h1, so folding the tags leaves two
    // links that say the same.
    const Case cases[] = {
        {"both sides empty", empty, empty},
        {"first run on an empty cloud folder", vault, empty},
        {"a second device's first run", empty, vault},
        {"no change", vault, vault},
        {"first run with a tombstone past the cutoff",
         records({host("h1", MID, "one")}, {}, {}, {tombstone("hosts", "h8", OLD), tombstone("tags", "t8", MID)}),
         empty},
        {"second device with a tombstone past the cutoff", empty,
         records({host("h1", MID, "one")}, {}, {}, {tombstone("hosts", "h8", OLD)})},
        {"past the cutoff but no cutoff given", records({}, {}, {}, {tombstone("hosts", "h8", OLD)}), empty, ""},
        {"only tombstones here", records({}, {}, {}, {tombstone("hosts", "h1", MID)}), vault},
        {"a tombstone here deletes a cloud record", records({}, {}, {}, {tombstone("hosts", "h2", LATE)}), vault},
        {"a cloud tombstone deletes a record here", vault,
         records({host("h1", MID, "one")}, {}, {}, {tombstone("hosts", "h2", LATE)})},
        {"a tombstone names a record on its own side",
         records({host("h1", MID, "one")}, {}, {}, {tombstone("hosts", "h1", LATE)}), empty},
        {"the same tombstone later in the cloud", records({}, {}, {}, {tombstone("hosts", "h9", MID)}),
         records({}, {}, {}, {tombstone("hosts", "h9", LATE)})},
        {"a tombstone of a type outside the payload", records({}, {}, {}, {tombstone("snippets", "s1", MID)}), empty},
        {"clashing tag names are folded",
         records({host("h1", MID, "one")}, {tag("t2", MID, "x")}, {link("l2", "h1", "t2")}), vault},
        {"links folded onto one tag", records({}, {tag("t0", MID, "x")}, {link("l0", "h1", "t0")}), vault},
        {"the same host tagged alike on both", records({}, {}, {link("l0", "h1", "t1")}), vault},
        {"equal times with different content",
         records({host("h1", MID, "uno"), host("h2", MID, "two")}, {tag("t1", MID, "x")}, {link("l1", "h1", "t1")},
                 {tombstone("hosts", "h9", MID)}),
         vault},
        {"a later edit here",
         records({host("h1", LATE, "one!"), host("h2", MID, "two")}, {tag("t1", MID, "x")}, {link("l1", "h1", "t1")},
                 {tombstone("hosts", "h9", MID)}),
         vault},
        {"a later edit in the cloud", vault,
         records({host("h1", MID, "one"), host("h2", LATE, "two!")}, {tag("t1", MID, "x")}, {link("l1", "h1", "t1")},
                 {tombstone("hosts", "h9", MID)})},
        {"row ids alone differ",
         records({host("h1", MID, "one", 7), host("h2", MID, "two", 8)}, {tag("t1", MID, "x")},
                 {link("l1", "h1", "t1")}, {tombstone("hosts", "h9", MID)}),
         vault},
        {"a record only here and one only in the cloud", records({host("h0", MID, "zero")}),
         records({host("h3", MID, "three")})},
        {"unsorted duplicates before sanitising",
         records({host("h2", MID, "two"), host(" h1", OLD, "old"), host("h1", MID, "one"), host("h1", MID, "one")}),
         records({host("h1", MID, "one"), host("h2", LATE, "later")})},
    };
    for (const Case& c : cases) {
        expect_same_outcome(spec, c.local, c.remote, c.cutoff, c.what);
        // The two sides do not play the same part: one decides the upload, the other the apply,
        // and equal records may be taken from one side rather than the other. Each case is
        // therefore run in both directions.
        expect_same_outcome(spec, c.remote, c.local, c.cutoff, std::string(c.what) + ", sides swapped");
    }
}

TEST(PayloadMergeOutcome, GivesWhatTheStepsGiveOnPayloadsNotSanitised) {
    const SyncPayloadSpec spec = identities_payload();
    // Sanitising an empty object gives the full form of the payload. The variants below each
    // depart from it in one point, so a failure shows which point matters.
    const Json sanitized = payload_rules::sanitize(spec, Json::object());
    Json unsorted = sanitized;
    unsorted["ssh_keys"] = {{{"sync_uuid", "k2"}, {"updated_at", MID}}, {{"sync_uuid", "k1"}, {"updated_at", MID}}};
    Json extra_member = sanitized;
    extra_member["extra"] = 1;
    Json other_version = sanitized;
    other_version["version"] = 9;
    // The first three are not even payloads with lists: null, an array and an object without
    // members. The outcome must match the reference for these too.
    const Json inputs[] = {Json(), Json::array(), Json::object(), unsorted, extra_member, other_version};
    for (const Json& input : inputs) {
        // These inputs have no names, so the trace carries their text.
        expect_same_outcome(spec, input, sanitized, CUTOFF, "local " + input.dump());
        expect_same_outcome(spec, sanitized, input, CUTOFF, "remote " + input.dump());
    }
}

// A settling step that reads a field the comparison ignores, and one that changes what
// follows a dropped record: the merge may take the sides only where it is one side as it is.
TEST(PayloadMergeOutcome, GivesWhatTheStepsGiveWhenAfterMergeReadsMoreThanItsSide) {
    SyncPayloadSpec spec;
    spec.name = QStringLiteral("items");
    SyncEntity items;
    items.entity_type = QStringLiteral("items");
    // The comparison skips row_id while the step below reads it. Two sides that compare as equal
    // can therefore settle into different results.
    items.comparison_ignored = {QStringLiteral("row_id")};
    spec.entities.push_back(std::move(items));
    // Of records sharing a row id the first stays; the first record left is marked.
    spec.after_merge = [](Json& merged) {
        Json kept = Json::array();
        std::vector<Json> rows;
        for (Json& record : merged["items"]) {
            // The first record with a row id wins, so the result depends on the order of the
            // merged list as well as on the ids.
            if (std::find(rows.begin(), rows.end(), record["row_id"]) != rows.end()) continue;
            rows.push_back(record["row_id"]);
            // An earlier mark is removed from each record that stays, or a record that no longer
            // comes first would keep it.
            record.erase("first");
            kept.push_back(std::move(record));
        }
        // Indexing the first element of an empty JSON array would create one, so an empty list is
        // left without a mark.
        if (!kept.empty()) kept[0]["first"] = true;
        // Assigned after the loop, since the loop still walks the old list.
        merged["items"] = std::move(kept);
    };
    const auto side = [&spec](Json items, Json tombstones = Json::array()) {
        return payload_rules::sanitize(spec, Json{{"items", std::move(items)}, {"tombstones", std::move(tombstones)}});
    };
    const auto item = [](const char* uuid, int row_id) {
        return Json{{"sync_uuid", uuid}, {"updated_at", MID}, {"row_id", row_id}};
    };
    struct Case {
        const char* what;
        Json local;
        Json remote;
    };
    // In the first case a has row id 2 here and 1 in the cloud, and b has 2. With the cloud's copy
    // of a the ids are 1 and 2 and both records stay; with the local copy they are 2 and 2 and b
    // is dropped. In the second case a falls to the tombstone on its own side, so b becomes the
    // first record and gets the mark; the merge is then more than the local side without a.
    const Case cases[] = {
        {"an equal copy here with another row id", side({item("a", 2)}), side({item("a", 1), item("b", 2)})},
        {"the first record deleted on its own side", side({item("a", 1), item("b", 2)}, {tombstone("items", "a", MID)}),
         payload_rules::empty_payload(spec)},
    };
    for (const Case& c : cases) {
        expect_same_outcome(spec, c.local, c.remote, CUTOFF, c.what);
        expect_same_outcome(spec, c.remote, c.local, CUTOFF, std::string(c.what) + ", sides swapped");
    }
}

// The first run, the second device, an edit on either side: the kept records are taken
// out of the sides, not copied, and the others stay where they are.
TEST(PayloadMergeOutcome, TakesTheKeptRecordsOutOfTheSides) {
    const SyncPayloadSpec spec = records_payload();
    const Json empty = payload_rules::empty_payload(spec);
    const Json vault = records({host("h1", MID, "one"), host("h2", MID, "two")});
    const Json edited = records({host("h1", MID, "one"), host("h2", LATE, "two!")});
    struct Case {
        const char* what;
        Json local;
        Json remote;
        // One flag for each host in list order, true where the record was moved out.
        std::vector<bool> local_taken;
        std::vector<bool> remote_taken;
    };
    // Where both sides hold an equal copy, the local one is taken: in "edit in the cloud" h1 comes
    // from here and h2 from the cloud. In "edit here" both come from the local side, so the remote
    // records must all be left in place.
    const Case cases[] = {
        {"first run", vault, empty, {true, true}, {}},
        {"second device", empty, vault, {}, {true, true}},
        {"edit here", edited, vault, {true, true}, {false, false}},
        {"edit in the cloud", vault, edited, {true, false}, {false, true}},
    };
    for (const Case& c : cases) {
        Json local = c.local;
        Json remote = c.remote;
        // The sides are read again after this call on purpose. That works because the call takes
        // single records out and leaves the lists with their length.
        const PayloadMergeOutcome outcome = PayloadMergeOutcome::of(spec, std::move(local), std::move(remote), CUTOFF);
        EXPECT_EQ(outcome.merged["hosts"].size(), 2u) << c.what;
        std::vector<bool> local_taken;
        // A JSON value that was moved from is null, which is how a taken record shows. An empty
        // side gives no flags at all.
        for (const Json& record : local["hosts"]) local_taken.push_back(record.is_null());
        std::vector<bool> remote_taken;
        for (const Json& record : remote["hosts"]) remote_taken.push_back(record.is_null());
        EXPECT_EQ(local_taken, c.local_taken) << c.what;
        EXPECT_EQ(remote_taken, c.remote_taken) << c.what;
    }
}

// Random payloads of every spec, each side sanitised from raw lists that may be unsorted,
// hold duplicates, blank-edged sync_uuids, clashing names and tombstones around the cutoff.
class RandomPayloads {
public:
    // The spec is kept by reference and must outlive this object. The seed fixes the sequence of
    // draws, so a failing payload can be built again from its number.
    RandomPayloads(const SyncPayloadSpec& spec, unsigned seed) : _spec(spec), _random(seed) {}

    // Each list gets 0 to 4 records, and there are 0 to 2 tombstones. With so few sync_uuids to
    // draw from, duplicates and tombstones that hit a record come up often.
    Json side() {
        Json raw = Json::object();
        for (const SyncEntity& entity : _spec.entities) {
            Json list = Json::array();
            const int count = pick(5);
            for (int i = 0; i < count; ++i) list.push_back(record(entity));
            raw[entity.entity_type.toStdString()] = std::move(list);
        }
        Json tombstones = Json::array();
        const int count = pick(3);
        for (int i = 0; i < count; ++i) {
            const SyncEntity& entity = _spec.entities[pick(static_cast<int>(_spec.entities.size()))];
            tombstones.push_back(
                {{"entity_type", entity.entity_type.toStdString()}, {"sync_uuid", uuid()}, {"deleted_at", time()}});
        }
        raw["tombstones"] = std::move(tombstones);
        // Sanitised last, so that the raw disorder goes in but the merge gets a side in its
        // regular form.
        return payload_rules::sanitize(_spec, raw);
    }

    // The other side as a device that synced with `side` and then changed a little.
    Json changed(const Json& side) {
        Json result = side;
        for (const SyncEntity& entity : _spec.entities) {
            Json& list = result[entity.entity_type.toStdString()];
            for (Json& record : list) {
                // Of twelve values three change something: a new time, new content under the same
                // sync_uuid, or new values in the ignored fields alone. On average three records
                // in four stay equal, which keeps the paths for unchanged records busy.
                const int what = pick(12);
                if (what == 0) record["updated_at"] = time();
                if (what == 1) record = record_with_uuid(entity, record["sync_uuid"].get<std::string>());
                if (what == 2) {
                    for (const QString& field : entity.comparison_ignored) record[field.toStdString()] = pick(3);
                }
            }
            // Appended after the loop, since growing the list while walking it would invalidate
            // the iteration.
            if (pick(4) == 0) list.push_back(record(entity));
        }
        if (pick(4) == 0)
            result["tombstones"].push_back({{"entity_type", _spec.entities[0].entity_type.toStdString()},
                                            {"sync_uuid", uuid()},
                                            {"deleted_at", time()}});
        // The added records and tombstones may repeat a sync_uuid or be out of order, so the
        // result is sanitised again.
        return payload_rules::sanitize(_spec, result);
    }

    // Gives 0 to count - 1. The count must be at least 1, since the distribution needs a range
    // that is not reversed.
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(_random); }

private:
    std::string uuid() {
        // The last entry is u1 with a blank in front, so that two spellings of one sync_uuid meet.
        // The number passed to pick must match the length of the table.
        static const char* const UUIDS[] = {"u0", "u1", "u2", "u3", "u4", " u1"};
        return UUIDS[pick(6)];
    }
    std::string time() {
        // The first time lies before CUTOFF, the others after it. The second and third name the
        // same moment in two spellings, so ties between different texts occur.
        static const char* const TIMES[] = {"2024-01-01T00:00:00Z", "2024-04-01T00:00:00Z", "2024-04-01 00:00:00",
                                            "2024-05-01T00:00:00Z"};
        return TIMES[pick(4)];
    }
    // Each type has only two or three values, so two sides often agree by chance and names often
    // clash. Types without a case of their own get a text, one of them outside ASCII.
    Json value(SyncFieldType type) {
        switch (type) {
            case SyncFieldType::INTEGER:
                return pick(3);
            case SyncFieldType::REAL:
                return pick(2) + 0.5;
            case SyncFieldType::BOOLEAN:
                return pick(2) == 1;
            default: {
                static const char* const TEXTS[] = {"x", "y", "\u0142"};
                return TEXTS[pick(3)];
            }
        }
    }
    Json record(const SyncEntity& entity) { return record_with_uuid(entity, uuid()); }
    Json record_with_uuid(const SyncEntity& entity, const std::string& uuid) {
        Json record = {{"sync_uuid", uuid}};
        // One record in eight has no updated_at, and below one field in four is missing, so the
        // merge also meets absent members.
        if (pick(8) != 0) record["updated_at"] = time();
        for (const SyncField& field : entity.fields) {
            if (pick(4) != 0) record[field.name.toStdString()] = value(field.type);
        }
        // References draw from the same few sync_uuids and may name a record that does not exist.
        // The this-> is needed because the parameter uuid hides the method.
        for (const SyncReference& reference : entity.references) record[reference.field.toStdString()] = this->uuid();
        for (const QString& field : entity.comparison_ignored) record[field.toStdString()] = pick(3);
        return record;
    }

    const SyncPayloadSpec& _spec;
    std::mt19937 _random;
};

TEST(PayloadMergeOutcome, GivesWhatTheStepsGiveOnRandomPayloads) {
    // The array outlives each RandomPayloads below, which only refers to its spec.
    const SyncPayloadSpec specs[] = {records_payload(), identities_payload(), auxiliary_payload()};
    for (const SyncPayloadSpec& spec : specs) {
        for (unsigned seed = 1; seed <= 400; ++seed) {
            RandomPayloads random(spec, seed);
            const Json empty = payload_rules::empty_payload(spec);
            Json local = random.side();
            Json remote;
            // One run in four has two unrelated sides, one in four an empty remote, and the other
            // half a remote that differs a little from the local side.
            switch (random.pick(4)) {
                case 0:
                    remote = random.side();
                    break;
                case 1:
                    remote = empty;
                    break;
                default:
                    remote = random.changed(local);
            }
            // Lets the empty or changed side also be the local one; without this an empty local
            // side would come up only by chance.
            if (random.pick(6) == 0) std::swap(local, remote);
            // One run in three goes without a cutoff, so old tombstones are also merged without
            // being dropped for their age.
            const std::string cutoff = random.pick(3) == 0 ? std::string() : CUTOFF;
            expect_same_outcome(spec, local, remote, cutoff, spec.name.toStdString() + " seed " + std::to_string(seed));
            // Stops at the first failing run, since its trace already names the spec and the seed,
            // and up to 1200 runs could otherwise repeat the same failure.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace merge_outcome_test
}  // namespace marivelt
