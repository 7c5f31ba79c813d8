#include "core/sync/payload_text/payload_file_writer.h"

#include <gtest/gtest.h>

#include <limits>

namespace marivelt {
namespace {

using Json = PayloadJson;

Json many_records(int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back({{"sync_uuid", "h-" + std::to_string(i)}, {"port", i}, {"notes", i % 7 ? "plain" : "ł\n"}});
    return {{"version", 2}, {"hosts", std::move(list)}};
}

// The writer must give the library's own pretty text byte for byte, whatever a payload
// holds: other devices and older versions read these files.
TEST(PayloadFileWriter, WritesWhatTheLibrarysPrettyWriterWrites) {
    const std::vector<Json> values = {
        Json::object(),
        Json::array(),
        nullptr,
        true,
        0,
        -42,
        Json(std::numeric_limits<std::int64_t>::min()),
        Json(std::numeric_limits<std::uint64_t>::max()),
        1.0,
        -0.0,
        0.1,
        1e300,
        std::numeric_limits<double>::quiet_NaN(),
        "plain text / with slash",
        "quote \" backslash \\ tab \t newline \n bell \x07 delete \x7f",
        "zażółć \u0142 \U0001F600",
        Json::parse(R"({"version": 2, "hosts": [], "groups": [{}], "tags": [[], [1, [2, {"a": null}]]]})"),
        Json::parse(R"({"ключ": "значение", "a\"b": {"": ""}})"),
        // Larger than the writer's first buffer, in one text and in many small values.
        std::string(200000, 'x'),
        many_records(3000),
    };
    for (const Json& value : values) {
        EXPECT_EQ(PayloadFileWriter::write(value), QByteArray::fromStdString(value.dump(2, ' ', true))) << value.dump();
    }
}

}  // namespace
}  // namespace marivelt
