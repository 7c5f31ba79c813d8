/*
 * Checks how a payload's text is scanned into byte ranges, one per top-level member and one per
 * element of each top-level array. The first test writes a payload, scans it and parses each range
 * back on its own, comparing it with the value it came from. The second fixes which texts the scan
 * accepts and which it refuses by returning nothing.
 */
#include "core/sync/payload_text/payload_layout.h"

#include "core/sync/payload_text/payload_file_writer.h"
#include "utils/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marivelt {
namespace {

using Json = PayloadJson;

// Offsets count bytes, not characters; begin is included and end is not.
std::string text_between(const QByteArray& bytes, qsizetype begin, qsizetype end) {
    return bytes.mid(begin, end - begin).toStdString();
}

// Our own file is cut at every record: each element's text is that record's, and each
// other value's text is that value.
TEST(PayloadLayout, CutsOurOwnFileAtEveryRecord) {
    Json payload = Json::object();
    payload["version"] = 2;
    // These strings would mislead a scan that ignores quoting: one holds commas, brackets and an
    // escaped quote, the other is a lone backslash, written as two right before the closing quote.
    payload["groups"] = Json::array(
        {Json{{"name", "a, b ] } \" {"}}, Json{{"name", "\\"}, {"tags", Json::array({1, Json::array({2})})}}});
    payload["tags"] = Json::array();
    payload["hosts"] = Json::array({Json{{"label", "zażółć"}}, nullptr, "[", Json::array({Json::object()})});
    const QByteArray bytes = PayloadFileWriter::write(payload);

    const std::optional<PayloadLayout> layout = PayloadLayout::scan(bytes, json_reader::PAYLOAD_DEPTH);
    ASSERT_TRUE(layout);
    const std::vector<PayloadLayout::Member>& members = layout->members();
    // Fatal, since the loop below indexes the members by the payload's own count.
    ASSERT_EQ(members.size(), 4u);
    std::size_t index = 0;
    // Both sides advance together, so the cuts must come in the order the members were written.
    for (auto member = payload.begin(); member != payload.end(); ++member, ++index) {
        const PayloadLayout::Member& cut = members[index];
        EXPECT_EQ(cut.key, member.key());
        EXPECT_EQ(Json::parse(text_between(bytes, cut.value_begin, cut.value_end)), *member) << cut.key;
        if (!member->is_array()) {
            EXPECT_FALSE(cut.is_array()) << cut.key;
            continue;
        }
        ASSERT_TRUE(cut.is_array()) << cut.key;
        EXPECT_EQ(cut.empty_array, member->empty()) << cut.key;
        if (member->empty()) continue;
        // One position more than there are elements: the commas plus one at each end. The four
        // hosts give five, and element 1 lies between separators 1 and 2.
        ASSERT_EQ(cut.separators.size(), member->size() + 1) << cut.key;
        for (std::size_t i = 0; i < member->size(); ++i) {
            const std::string element = text_between(bytes, cut.separators[i] + 1, cut.separators[i + 1]);
            EXPECT_EQ(Json::parse(element), (*member)[i]) << cut.key << "[" << i << "]: " << element;
        }
    }
}

TEST(PayloadLayout, LeavesEveryOtherShapeToTheWholeParse) {
    // The object, its array and 14 more arrays make 16 levels, which pass; the refused texts with
    // 15 more make 17.
    const QByteArray deepest = "{\"a\": [" + QByteArray(14, '[') + QByteArray(14, ']') + "]}";
    ASSERT_TRUE(PayloadLayout::scan(deepest, json_reader::PAYLOAD_DEPTH));
    ASSERT_TRUE(PayloadLayout::scan("{\"a\": [1, 2], \"b\": {\"c\": [3]}, \"d\": \"]\"}", json_reader::PAYLOAD_DEPTH));
    const std::vector<QByteArray> refused = {
        "",
        "[1, 2]",
        "42",
        "\xef\xbb\xbf{\"a\": [1]}",
        "{\"a\": [1], \"a\": [2]}",
        "{\"a\": [1], \"\\u0061\": [2]}",
        "{\"a\": [" + QByteArray(15, '[') + QByteArray(15, ']') + "]}",
        "{\"a\": {\"b\": " + QByteArray(15, '[') + QByteArray(15, ']') + "}}",
        "{\"a\": [1]} x",
        "{\"a\": [1]}{}",
        "{\"a\": [1}",
        "{\"a\": [1]",
        "{\"a\": [\"1]}",
        "{\"a\" [1]}",
        "{a: [1]}",
        "{\"a\": [1],}",
        "{\"a\": }",
    };
    for (const QByteArray& text : refused)
        EXPECT_FALSE(PayloadLayout::scan(text, json_reader::PAYLOAD_DEPTH)) << text.toStdString();
}

}  // namespace
}  // namespace marivelt
