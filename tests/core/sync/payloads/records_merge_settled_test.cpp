/*
 * Tests a shortcut against the work it stands for: records_merge_settled must say yes exactly when
 * the after_merge step of the records payload would change nothing. Small merges of tags and links
 * are built by hand or at random, the step runs on a copy, and the answer is compared with whether
 * the copy changed. No case states its own expected answer.
 */
#include "core/sync/payloads/records_merge_settled.h"
#include "core/sync/payload_merge/payload_rules.h"
#include "core/sync/payloads/records_payload.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace marivelt {
// Named: the test files of a folder are compiled together.
namespace merge_settled_test {
namespace {

using Json = PayloadJson;

// What the check says must be what the folding does: it leaves the merge as it is
// exactly when the check holds.
void expect_agrees_with_folding(const Json& merged, const std::string& what) {
    // The folding changes its argument in place, so it gets a copy and the untouched merge is kept
    // for the check.
    Json folded = merged;
    records_payload().after_merge(folded);
    // The comparison is made on the dumped text, so a change in the order of members or records
    // counts as a change too.
    EXPECT_EQ(records_merge_settled(merged), folded.dump() == merged.dump()) << what;
}

Json merge_of(Json tags, Json links) {
    Json merged = payload_rules::empty_payload(records_payload());
    merged["tags"] = std::move(tags);
    merged["host_tags"] = std::move(links);
    return merged;
}

Json tag(const char* uuid, Json name) {
    Json tag = {{"sync_uuid", uuid}, {"updated_at", "2024-05-01T00:00:00Z"}};
    // A null name leaves the member out instead of storing null, which gives the records without a
    // name.
    if (!name.is_null()) tag["name"] = std::move(name);
    return tag;
}

Json link(const char* uuid, Json host, Json tag) {
    Json link = {{"sync_uuid", uuid}, {"updated_at", "2024-05-01T00:00:00Z"}};
    // As with names, a null end means that the field is absent from the link.
    if (!host.is_null()) link["host_sync_uuid"] = std::move(host);
    if (!tag.is_null()) link["tag_sync_uuid"] = std::move(tag);
    return link;
}

TEST(RecordsMergeSettled, AgreesWithTheFolding) {
    struct Case {
        const char* what;
        Json merged;
    };
    // The odd cases are values that look like duplicates but may not count as such: empty names,
    // the number 5 as a name, links without a host. Whatever the folding makes of them, the check
    // must agree.
    const Case cases[] = {
        {"nothing", merge_of(Json::array(), Json::array())},
        {"names apart", merge_of(Json::array({tag("t1", "a"), tag("t2", "b")}),
                                 Json::array({link("l1", "h1", "t1"), link("l2", "h1", "t2")}))},
        {"a name twice", merge_of(Json::array({tag("t1", "a"), tag("t2", "a")}), Json::array())},
        {"empty names twice", merge_of(Json::array({tag("t1", ""), tag("t2", "")}), Json::array())},
        {"names that are no text",
         merge_of(Json::array({tag("t1", 5), tag("t2", 5), tag("t3", nullptr)}), Json::array())},
        {"one host and tag linked twice",
         merge_of(Json::array({tag("t1", "a")}), Json::array({link("l1", "h1", "t1"), link("l2", "h1", "t1")}))},
        {"links without a host",
         merge_of(Json::array({tag("t1", "a")}), Json::array({link("l1", nullptr, "t1"), link("l2", nullptr, "t1")}))},
        {"a host that is no text",
         merge_of(Json::array({tag("t1", "a")}), Json::array({link("l1", 1, "t1"), link("l2", 1, "t1")}))},
    };
    for (const Case& c : cases) expect_agrees_with_folding(c.merged, c.what);
}

TEST(RecordsMergeSettled, AgreesWithTheFoldingOnRandomMerges) {
    std::mt19937 random(42);
    // Gives 0 to count - 1, so pick(5) fits the five entries of the arrays below and pick(4) makes
    // at most three tags.
    const auto pick = [&random](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
    const Json names[] = {"a", "b", "c", "", 1};
    // One pool serves both ends of a link, so a link can name a tag as its host, or a tag that was
    // not drawn. Few values make clashes frequent.
    const Json ends[] = {"h1", "h2", "t1", "t2", nullptr};
    for (int round = 0; round < 500; ++round) {
        Json tags = Json::array();
        const int tag_count = pick(4);
        for (int i = 0; i < tag_count; ++i) tags.push_back(tag(("t" + std::to_string(i)).c_str(), names[pick(5)]));
        Json links = Json::array();
        const int link_count = pick(5);
        for (int i = 0; i < link_count; ++i)
            links.push_back(link(("l" + std::to_string(i)).c_str(), ends[pick(5)], ends[pick(5)]));
        expect_agrees_with_folding(merge_of(std::move(tags), std::move(links)), "round " + std::to_string(round));
        // Stops at the first round that disagrees, so one fault does not print hundreds of merges.
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
}  // namespace merge_settled_test
}  // namespace marivelt
