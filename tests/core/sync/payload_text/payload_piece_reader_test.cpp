/*
 * Holds PayloadPieceReader to the JSON library: a text has to be accepted or refused as the
 * library's own parser does, and an accepted text has to give the same value. One helper makes
 * that comparison twice, for the text as a single value and for the text as the inside of an
 * array. The tests merely feed it, one from a fixed list of edge cases and the other from a seeded
 * generator. No expected value is written down, so a text can be added without working out what it
 * yields.
 */
#include "core/sync/payload_text/payload_piece_reader.h"

#include "core/sync/payload_text/payload_file_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace marivelt {
namespace {

using Json = PayloadJson;

// Alike in kind, member order and value, deeper than the library's == looks (it holds
// 1 and 1u equal).
bool same_reading(const Json& left, const Json& right) {
    // Compared first because the value comparison at the end crosses number kinds: without it a 1
    // read as signed would pass for the library's unsigned 1.
    if (left.type() != right.type()) return false;
    if (left.is_object()) {
        if (left.size() != right.size()) return false;
        // The two iterators walk in step, which is sound because the sizes were found equal.
        // Members in another order therefore count as a difference.
        auto other = right.begin();
        for (auto member = left.begin(); member != left.end(); ++member, ++other) {
            if (member.key() != other.key() || !same_reading(*member, *other)) return false;
        }
        return true;
    }
    if (left.is_array()) {
        if (left.size() != right.size()) return false;
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (!same_reading(left[i], right[i])) return false;
        }
        return true;
    }
    // Signed and unsigned zeros of floats differ in what a writer writes.
    return left == right && left.dump() == right.dump();
}

// Lets the library judge the text and then asks the reader. An ASSERT that fails here leaves this
// function but not the calling test, so the texts after a bad one are still tried.
void expect_as_library(const std::string& text) {
    // The last two arguments are no callback and no exceptions: a malformed text comes back as a
    // discarded value, which the next check turns into "refused".
    const Json library = Json::parse(text.begin(), text.end(), nullptr, false);
    const std::optional<Json> read = PayloadPieceReader::read(text.data(), text.data() + text.size());
    ASSERT_EQ(read.has_value(), !library.is_discarded()) << "text: " << text;
    if (read) {
        EXPECT_TRUE(same_reading(*read, library)) << "text: " << text << "\nread: " << read->dump();
    }

    // The same text as the one element of an array's run.
    const Json wrapped = Json::parse("[" + text + "]", nullptr, false);
    const std::optional<Json> elements = PayloadPieceReader::read_elements(text.data(), text.data() + text.size());
    // An empty run is the one place where the two sides part: "" and "   " wrap to an empty array
    // the library accepts, while read_elements is expected to give no value. "1, 2" shows the
    // opposite: refused as a value, accepted as a run of two.
    const bool wrapped_holds_some = !wrapped.is_discarded() && !wrapped.empty();
    ASSERT_EQ(elements.has_value(), wrapped_holds_some) << "elements: " << text;
    if (elements) {
        EXPECT_TRUE(same_reading(*elements, wrapped)) << "elements: " << text;
    }
}

TEST(PayloadPieceReader, ReadsAndRefusesAsTheLibrary) {
    // Numbers sit on both sides of the 64-bit limits: 9223372036854775807 is the largest signed
    // one and 18446744073709551615 the largest unsigned one, after which the library turns to
    // floats. The text with a NUL byte is built with its length, 10, because a plain literal would
    // end at the NUL. The byte order mark before [1] is skipped by the library at the very start
    // of a text, but not once a bracket stands before it.
    const std::vector<std::string> texts = {
        // numbers
        "0",
        "-0",
        "7",
        "-7",
        "10",
        "123456789012345678",
        "-123456789012345678",
        "1234567890123456789",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775808",
        "-9223372036854775809",
        "18446744073709551615",
        "18446744073709551616",
        "123456789012345678901234567890",
        "1.5",
        "-0.0",
        "0e0",
        "1E2",
        "1e-2",
        "1e+2",
        "2.5E-3",
        "1e400",
        "-1e400",
        "1e-400",
        "01",
        "-01",
        "00",
        "1.",
        ".5",
        "-",
        "+1",
        "1e",
        "1e+",
        "1.e2",
        "--1",
        "1-2",
        "0x10",
        "1 2",
        "1,2",
        "NaN",
        "Infinity",
        // literals
        "true",
        "false",
        "null",
        "tru",
        "nulll",
        "True",
        "nul",
        "true false",
        "truefalse",
        // texts
        "\"\"",
        "\"plain text\"",
        "\"quote \\\" backslash \\\\ slash \\/\"",
        "\"\\b\\f\\n\\r\\t\"",
        "\"\\u0041\\u00e9\"",
        "\"\\u0000\"",
        "\"\\ud83d\\ude00\"",
        "\"\\ud83d\"",
        "\"\\ude00\"",
        "\"\\ud83dx\"",
        "\"\\u12\"",
        "\"\\x\"",
        "\"\\\"",
        "\"unterminated",
        "\"tab\tinside\"",
        "\"newline\ninside\"",
        "\"ł 😀 é\"",
        "\"\xc3\"",
        "\"\xc0\xaf\"",
        "\"\xed\xa0\x80\"",
        "\"\xf4\x90\x80\x80\"",
        "\"\xef\xbb\xbf\"",
        "\"\x7f\"",
        "\"a\"\"b\"",
        std::string("\"nul\0byte\"", 10),
        // structure
        "{}",
        "[]",
        "{ }",
        "[ ]",
        " [ 1 , 2 ] ",
        "{\"a\": 1}",
        "{\"a\"}",
        "{\"a\" 1}",
        "{,}",
        "{\"a\": 1,}",
        "[1,]",
        "[,1]",
        "[1,,2]",
        "{\"a\": [1, {\"b\": null}], \"c\": {}}",
        "{1: 2}",
        "{\"a\": 1} x",
        "[1] [2]",
        "[1}",
        "{\"a\": 1]",
        "[[[[]]]]",
        "[[[[]]]",
        "",
        "   ",
        "\xef\xbb\xbf[1]",
        "[1] /* c */",
        "{\"a\":1}\n",
        "{\"\xc3\xa9\": 1, \"\\u00e9\": 2}",
        "{\"a\\u0000b\": 1}",
        // repeated names: the last value wins in the first one's place
        "{\"a\": 1, \"b\": 2, \"a\": 3}",
        "{\"a\": {\"x\": 1}, \"a\": [2], \"b\": 0, \"a\": null}",
        "[{\"a\": 1, \"b\": 2}, {\"a\": 1, \"b\": 2}, {\"b\": 1, \"a\": 2, \"b\": 3}, {\"a\": 1, \"b\": 2}]",
        "[{\"a\": 1, \"b\": 2}, {\"a\": 1}, {\"a\": 1, \"a\": 2}, {\"a\": 1, \"b\": 2, \"c\": 3}]",
        "{\"k\": 1, \"k\": 2, \"k\": 3, \"k\": 4}",
        "{\"\\u0061\": 1, \"a\": 2}",
        // a run of elements
        "1, 2",
        "{\"a\": 1},\n    {\"a\": 2}",
        "1,",
        ",1",
        " , ",
        "1 , , 2",
    };
    for (const std::string& text : texts) expect_as_library(text);
}

TEST(PayloadPieceReader, RandomTextsAndTheirBrokenCopiesReadAsTheLibrary) {
    // A fixed seed repeats the same draws from run to run, so a failing text turns up again.
    std::mt19937 random(42);
    // Both bounds are included. The generator is captured by reference, so successive calls move
    // it on.
    const auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const std::vector<std::string> tokens = {"{",
                                             "}",
                                             "[",
                                             "]",
                                             ",",
                                             ":",
                                             " ",
                                             "\n",
                                             "\"a\"",
                                             "\"b\"",
                                             "\"\"",
                                             "0",
                                             "-0",
                                             "12",
                                             "1.5e3",
                                             "-7",
                                             "true",
                                             "false",
                                             "null",
                                             "\"ł\"",
                                             "\"\\n\"",
                                             "\"\\u00e9\"",
                                             "99999999999999999999"};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // The upper bound is the last index of the 23 tokens and has to follow the list: a token
        // added without raising it is not drawn, one removed leaves an index past the end.
        for (int i = pick(1, 14); i > 0; --i) text += tokens[static_cast<std::size_t>(pick(0, 22))];
        expect_as_library(text);
    }
    // Valid texts of nested records, each then broken at one byte.
    for (int round = 0; round < 300; ++round) {
        Json record = Json::object();
        for (int i = pick(0, 8); i > 0; --i) {
            // Six possible names for up to eight draws: a repeated name overwrites the earlier
            // value, so these records hold no name twice.
            const std::string name(1, static_cast<char>('a' + pick(0, 5)));
            switch (pick(0, 4)) {
                case 0:
                    record[name] = pick(-5, 5);
                    break;
                case 1:
                    // One character repeated up to 20 times. Besides x, the choices are a quote, a
                    // backslash, a newline and a control byte, which have to be escaped in the
                    // text.
                    record[name] = std::string(static_cast<std::size_t>(pick(0, 20)), "x\"\\\n\x01"[pick(0, 4)]);
                    break;
                case 2:
                    record[name] = Json::array({pick(0, 9), nullptr, 0.25});
                    break;
                case 3:
                    record[name] = Json{{"inner", pick(0, 1) == 1}};
                    break;
                default:
                    record[name] = "zażółć";
                    break;
            }
        }
        // Odd rounds use the library's compact text, even rounds the text of PayloadFileWriter, so
        // the writer's layout is read back too.
        const std::string text = round % 2 ? record.dump() : PayloadFileWriter::write(record).toStdString();
        expect_as_library(text);
        std::string broken = text;
        // The replacement is one of 11 characters that mean something in JSON. It may equal the
        // byte it replaces or split a multi-byte letter, so the broken copy can still be valid or
        // hold bad UTF-8; the library decides which.
        broken[static_cast<std::size_t>(pick(0, static_cast<int>(broken.size()) - 1))] = "\"\\,:{}[] 1e"[pick(0, 10)];
        expect_as_library(broken);
    }
}

}  // namespace
}  // namespace marivelt
