/*
 * Checks which changes of this device a sync merge gives up, and how they are collected and
 * worded. The finder tests build a local and a remote payload from small host records and
 * tombstones, pass both with a ChangeBase to LostChangeFinder::find, and look at the lost and
 * pushed parts of the result. The outcome turns on where each record's time lies against the base,
 * so the fixed times below carry the meaning of the cases. The remaining tests fill LostChanges
 * and LostChange by hand and check the cap, the total and the sentences.
 */
#include "core/sync/payload_merge/lost_change_finder.h"
#include "core/sync/payload_merge/payload_rules.h"
#include "core/sync/payloads/records_payload.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace marivelt {
// Named: the test files of a folder are compiled together.
namespace lost_change_finder_test {
namespace {

using What = LostChange::What;
using Pushed = ChangeBase::Pushed;

// BEFORE and EARLY lie before this time, LATER and LATEST after it. A record stamped LATER
// therefore counts as edited since the last run; moving a constant across this mark changes what
// the cases test.
const std::string SYNCED = "2025-01-01T12:00:00Z";  // the newest record both held after the last run
// The same instant as SYNCED, but used in Pushed entries: an edit elsewhere at EARLY was made
// before the push arrived, one at LATER after it.
const std::string PUSHED_AT = "2025-01-01T12:00:00Z";
const std::string NOW = "2025-01-03T12:00:00Z";
const char* const BEFORE = "2025-01-01T10:00:00Z";
const char* const EARLY = "2025-01-01T11:00:00Z";
const char* const LATER = "2025-01-02T09:00:00Z";
const char* const LATEST = "2025-01-02T10:00:00Z";

// The address stays the same unless a case gives one, so two hosts with different labels differ in
// the label and time alone.
PayloadJson host(const char* uuid, const char* label, const char* at, const char* address = "10.0.0.1") {
    return {{"sync_uuid", uuid}, {"updated_at", at}, {"label", label}, {"address", address}, {"protocol", "ssh"}};
}

// Starting from the empty payload gives every list its place before records are appended, and
// sanitising brings the sides into the form the merge rules work on.
PayloadJson payload(std::vector<PayloadJson> hosts, std::vector<PayloadJson> tombstones = {}) {
    PayloadJson result = payload_rules::empty_payload(records_payload());
    for (PayloadJson& record : hosts) result["hosts"].push_back(std::move(record));
    for (PayloadJson& tombstone : tombstones) result["tombstones"].push_back(std::move(tombstone));
    return payload_rules::sanitize(records_payload(), result);
}

// The entity type is fixed, so the sync_uuid alone decides which host a tombstone deletes.
PayloadJson tombstone(const char* uuid, const char* at) {
    return {{"entity_type", "hosts"}, {"sync_uuid", uuid}, {"deleted_at", at}};
}

TEST(LostChangeFinder, NamesOnlyChangesOfThisDeviceThatGiveWay) {
    struct Case {
        const char* what;
        PayloadJson local;
        PayloadJson remote;
        std::vector<Pushed> pushed;
        std::optional<LostChange> lost;
    };
    // Example: the local row is at LATER, after SYNCED, and the remote one at LATEST, so the local
    // edit loses. A different label there makes it RENAMED, the same label with another address
    // makes it REPLACED. A local row at BEFORE was not edited since the base and is reported only
    // if a Pushed entry carries that same time.
    const Case cases[] = {
        {"edited here, renamed later elsewhere",
         payload({host("h", "web-b", LATER)}),
         payload({host("h", "web-a", LATEST)}),
         {},
         LostChange{"host", "web-b", What::RENAMED, "web-a"}},
        {"edited here, edited later elsewhere",
         payload({host("h", "web", LATER, "10.0.0.2")}),
         payload({host("h", "web", LATEST, "10.0.0.3")}),
         {},
         LostChange{"host", "web", What::REPLACED, {}}},
        {"edited here, deleted elsewhere",
         payload({host("h", "web", LATER)}),
         payload({}, {tombstone("h", EARLY)}),
         {},
         LostChange{"host", "web", What::DELETED, {}}},
        {"edited here, newer than elsewhere",
         payload({host("h", "web-b", LATEST)}),
         payload({host("h", "web-a", LATER)}),
         {},
         std::nullopt},
        {"the same edit on both sides",
         payload({host("h", "web-2", LATER)}),
         payload({host("h", "web-2", LATEST)}),
         {},
         std::nullopt},
        {"not edited here, edited elsewhere",
         payload({host("h", "web", BEFORE)}),
         payload({host("h", "web-a", LATEST)}),
         {},
         std::nullopt},
        {"not edited here, deleted elsewhere",
         payload({host("h", "web", BEFORE)}),
         payload({}, {tombstone("h", LATEST)}),
         {},
         std::nullopt},
        {"pushed from here, overwritten by an edit made before it got there",
         payload({host("h", "web-a", BEFORE)}),
         payload({host("h", "web-b", EARLY)}),
         {{"hosts", "h", BEFORE, PUSHED_AT}},
         LostChange{"host", "web-a", What::RENAMED, "web-b"}},
        {"pushed from here, edited after it got there",
         payload({host("h", "web-a", BEFORE)}),
         payload({host("h", "web-c", LATER)}),
         {{"hosts", "h", BEFORE, PUSHED_AT}},
         std::nullopt},
        {"pushed from here, deleted before it got there",
         payload({host("h", "web-a", BEFORE)}),
         payload({}, {tombstone("h", EARLY)}),
         {{"hosts", "h", BEFORE, PUSHED_AT}},
         LostChange{"host", "web-a", What::DELETED, {}}},
        {"pushed from here, the row changed since",
         payload({host("h", "web-x", EARLY)}),
         payload({host("h", "web-b", LATER)}),
         {{"hosts", "h", BEFORE, PUSHED_AT}},
         std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ChangeBase base{SYNCED, test.pushed};
        const LostChangeFinder::Result result =
            LostChangeFinder::find(records_payload(), test.local, test.remote, base, NOW);
        // An empty optional means that nothing may be reported, not even a change of another kind.
        if (!test.lost) {
            EXPECT_TRUE(result.lost.empty());
            continue;
        }
        // Asserted rather than expected, because front() on an empty list is undefined.
        ASSERT_EQ(result.lost.count(), 1);
        EXPECT_EQ(result.lost.listed().front(), *test.lost);
    }
}

TEST(LostChangeFinder, KeepsTheChangesThatWentUpAndNothingWithoutABase) {
    const PayloadJson local = payload({host("h-1", "web", LATEST), host("h-2", "db", BEFORE), host("h-3", "new", LATER),
                                       host("h-4", "mail", BEFORE)});
    const PayloadJson remote =
        payload({host("h-1", "web", LATER), host("h-2", "db", BEFORE), host("h-4", "mail-2", EARLY)});
    // h-1 goes up now; h-3 is new to the cloud; h-4 went up earlier and is overwritten.
    const ChangeBase base{SYNCED, {{"hosts", "h-4", BEFORE, PUSHED_AT}, {"hosts", "h-2", EARLY, PUSHED_AT}}};
    // h-2 is equal on both sides, and its base entry names EARLY while the row stands at BEFORE,
    // so that entry must not come back in the pushed list.
    const LostChangeFinder::Result result = LostChangeFinder::find(records_payload(), local, remote, base, NOW);
    EXPECT_EQ(result.pushed, (std::vector<Pushed>{{"hosts", "h-1", LATEST, NOW}}));
    ASSERT_EQ(result.lost.count(), 1);
    EXPECT_EQ(result.lost.listed().front().name, "mail");

    // With SYNCED as base this pair would be a lost rename, as in the first case of the table. The
    // default base tells nothing about earlier runs, so nothing may be reported.
    const PayloadJson edited = payload({host("h-1", "web-b", LATER)});
    const PayloadJson newer = payload({host("h-1", "web-a", LATEST)});
    EXPECT_TRUE(LostChangeFinder::find(records_payload(), edited, newer, ChangeBase(), NOW).lost.empty());
    // A tombstone past the cut-off is gone from the merge too.
    const PayloadJson deleted = payload({}, {tombstone("h-1", EARLY)});
    // The tombstone is at EARLY and the cut-off at LATER. Without the cut-off the same times give
    // a DELETED change, as the table above shows.
    EXPECT_TRUE(LostChangeFinder::find(records_payload(), edited, deleted, base, NOW, LATER).lost.empty());
}

TEST(LostChanges, ListsTheFirstFiftyAndCountsThemAll) {
    LostChanges first;
    LostChanges second;
    for (int i = 0; i < 40; ++i) first.add({"host", QStringLiteral("a-%1").arg(i)});
    for (int i = 0; i < 30; ++i) second.add({"group", QStringLiteral("b-%1").arg(i)});
    // The list takes a-0 to a-39 and then b-0 to b-9, which makes 50; the other 20 are only
    // counted.
    first += second;
    EXPECT_EQ(first.count(), 70);
    ASSERT_EQ(first.listed().size(), std::size_t(LostChanges::LISTED));
    EXPECT_EQ(first.listed().back().name, "b-9");
    LostChanges total;
    total += first;
    // Adding a capped list must add its full count: 70 and 70 give 140. With 50 listed, the
    // closing log line names the other 90.
    total += first;
    EXPECT_EQ(total.count(), 140);
    const QStringList lines = total.log_lines();
    ASSERT_EQ(lines.size(), LostChanges::LISTED + 1);
    EXPECT_EQ(lines.front(), "Your change to host \"a-0\" was replaced by a newer one from another device");
    EXPECT_EQ(lines.back(), "And 90 more changes of this device gave way to other devices' changes");
}

TEST(LostChange, SaysWhatHappenedInOneSentence) {
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((LostChange{"host", "web-1", What::RENAMED, "web-2"}).sentence(),
              "your change to host \"web-1\" was replaced: another device renamed it to \"web-2\"");
    EXPECT_EQ((LostChange{"snippet", "deploy", What::DELETED, {}}).sentence(),
              "snippet \"deploy\", which you changed, was deleted on another device");
    EXPECT_EQ((LostChange{"tunnel rule", "", What::REPLACED, {}}).named(), "tunnel rule without a name");
}

}  // namespace
}  // namespace lost_change_finder_test
}  // namespace marivelt
