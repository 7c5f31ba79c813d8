#include "terminal/color.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace marivelt::terminal;

// Programs that announce the 256-colour terminal type pick their colours from this table by number; these
// are the values a reference terminal paints for them.
TEST(TerminalColor, ExtendedIndexesPaintTheReferenceCubeAndGreyRamp) {
    struct Entry {
        int index;
        std::uint32_t rgb;
    };
    const Entry table[] = {
        {16, 0x000000},  {17, 0x00005f},  {18, 0x000087},  {19, 0x0000af},  {20, 0x0000d7},  {21, 0x0000ff},
        {22, 0x005f00},  {52, 0x5f0000},  {88, 0x870000},  {124, 0xaf0000}, {160, 0xd70000}, {196, 0xff0000},
        {46, 0x00ff00},  {59, 0x5f5f5f},  {102, 0x878787}, {110, 0x87afd7}, {145, 0xafafaf}, {188, 0xd7d7d7},
        {208, 0xff8700}, {214, 0xffaf00}, {226, 0xffff00}, {231, 0xffffff}, {232, 0x080808}, {233, 0x121212},
        {243, 0x767676}, {244, 0x808080}, {254, 0xe4e4e4}, {255, 0xeeeeee},
    };
    for (const Entry& entry : table) {
        EXPECT_EQ(Color::extended_rgb(entry.index), entry.rgb) << "index " << entry.index;
    }
}
