/*
 * Reads the same CSI parameter bytes in one go and with a new reader for each byte, and expects
 * equal values, masks and overflow from both.
 */
#include "terminal/csi_param_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace marivelt::terminal;

namespace {

struct ReadParams {
    CsiParams params;
    bool overflow = false;
};

// Reads `bytes` at once, or with a reader per byte as a sequence split into one-byte chunks is read.
ReadParams read_params(const std::string& bytes, bool per_byte) {
    ReadParams out;
    if (per_byte) {
        for (char c : bytes) {
            // Each reader resumes from what the previous store() left, so params and the overflow
            // flag must carry everything known between chunks, including a number half read: "42"
            // arrives as 4, then 2.
            CsiParamReader reader(out.params, out.overflow);
            reader.add(static_cast<unsigned char>(c));
            out.overflow = reader.store();
        }
    } else {
        CsiParamReader reader(out.params);
        for (char c : bytes) reader.add(static_cast<unsigned char>(c));
        out.overflow = reader.store();
    }
    return out;
}

}  // namespace

TEST(TerminalCsiParamReader, ValuesSeparatorsAndCapsReadTheSameAtOnceAndPerByte) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<int> values;
        // Bit i is set when parameter i had digits: ";5;" gives three parameters and 0b010, which
        // tells an empty one from a written 0.
        std::uint32_t given;
        // Bit i is set when a colon precedes parameter i, so "38:2::10:20" sets bits 1 to 4.
        std::uint32_t sub;
        bool overflow;
    };
    std::string many;
    // The trailing separator opens an empty 41st parameter; the first 32 are kept and the rest
    // only raise overflow.
    for (int i = 0; i < 40; ++i) many += std::to_string(i) + ";";
    std::vector<int> first_32;
    for (int i = 0; i < 32; ++i) first_32.push_back(i);
    const Case cases[] = {
        {"one value", "42", {42}, 0b1, 0, false},
        {"empty first and last", ";5;", {0, 5, 0}, 0b010, 0, false},
        {"colon sub-parameters", "38:2::10:20", {38, 2, 0, 10, 20}, 0b11011, 0b11110, false},
        {"a huge value stops at the cap", "1;999999999;3", {1, CsiParams::MAX_VALUE, 3}, 0b111, 0, false},
        {"the cap itself", "65535;65536", {65535, CsiParams::MAX_VALUE}, 0b11, 0, false},
        {"parameters past the cap are dropped", many, first_32, 0xffffffffu, 0, true},
    };
    for (const Case& c : cases) {
        for (bool per_byte : {false, true}) {
            const ReadParams read = read_params(c.bytes, per_byte);
            // Stops the test on a wrong count, since the loop below indexes c.values by it.
            ASSERT_EQ(read.params.count, int(c.values.size())) << c.name << (per_byte ? ", per byte" : "");
            for (int i = 0; i < read.params.count; ++i) {
                EXPECT_EQ(read.params.values[i], c.values[std::size_t(i)]) << c.name << ": value " << i;
            }
            EXPECT_EQ(read.params.given_mask, c.given) << c.name;
            EXPECT_EQ(read.params.sub_mask, c.sub) << c.name;
            EXPECT_EQ(read.overflow, c.overflow) << c.name;
        }
    }
}
