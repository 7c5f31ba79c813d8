#include "utils/json_reader.h"

#include <gtest/gtest.h>

namespace marivelt {
namespace {

TEST(JsonReader, NestingPastTheLimitIsRefusedBeforeParsingAndBracketsInTextDoNotCount) {
    struct Case {
        QByteArray text;
        int limit;
        bool read;
    };
    const Case cases[] = {
        {R"({"a": [1, {"b": 2}]})", 3, true},      {R"({"a": [1, {"b": 2}]})", 2, false},
        {R"({"a": "[[[[{{{{ \" [[[["})", 1, true}, {QByteArray(60000, '[') + QByteArray(60000, ']'), 16, false},
        {"<html>portal</html>", 16, false},        {"[1, 2", 16, false},
    };
    for (const Case& c : cases) {
        bool read = true;
        try {
            json_reader::read(c.text, c.limit);
        } catch (const JsonReadError&) {
            read = false;
        }
        EXPECT_EQ(read, c.read) << c.text.left(40).toStdString();
    }
}

}  // namespace
}  // namespace marivelt
