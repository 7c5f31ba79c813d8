#include "utils/ssh_buffer.h"
#include "utils/errors.h"

#include <gtest/gtest.h>

#include <functional>

using namespace marivelt;

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

}  // namespace

// The mpint examples of RFC 4251, section 5.
TEST(SshBufferTest, MpintsAreEncodedAsTheRfcExamples) {
    struct Case {
        const char* magnitude;
        const char* encoded;
    };
    const Case cases[] = {
        {"", "00000000"},       {"00", "00000000"},       {"09a378f9b2e332a7", "0000000809a378f9b2e332a7"},
        {"80", "000000020080"}, {"0080", "000000020080"},
    };
    for (const auto& c : cases) {
        SshBuffer buffer;
        buffer.write_mpint(hex(c.magnitude));
        EXPECT_EQ(buffer.data().toHex(), QByteArray(c.encoded)) << c.magnitude;
        SshBuffer reader(buffer.data());
        EXPECT_EQ(reader.read_mpint(), hex(c.magnitude).mid(hex(c.magnitude).startsWith('\0') ? 1 : 0));
        EXPECT_TRUE(reader.at_end());
    }
}

TEST(SshBufferTest, StringsAndIntegersRoundTrip) {
    SshBuffer buffer;
    buffer.write_u32(0xdeadbeef);
    buffer.write_string("ssh-ed25519");
    buffer.write_string(QByteArray());
    EXPECT_EQ(buffer.data().toHex(), QByteArray("deadbeef0000000b7373682d65643235353139"
                                                "00000000"));
    SshBuffer reader(buffer.data());
    EXPECT_EQ(reader.read_u32(), 0xdeadbeefu);
    EXPECT_EQ(reader.read_string(), QByteArray("ssh-ed25519"));
    EXPECT_EQ(reader.read_string(), QByteArray());
    EXPECT_TRUE(reader.at_end());
}

TEST(SshBufferTest, MalformedFieldsAreRefused) {
    struct Case {
        const char* data;
        std::function<void(SshBuffer&)> read;
    };
    const Case cases[] = {
        {"000000", [](SshBuffer& b) { b.read_u32(); }},             // cut integer
        {"00000005616263", [](SshBuffer& b) { b.read_string(); }},  // string longer than the data
        {"ffffffff61", [](SshBuffer& b) { b.read_string(); }},      // absurd length
        {"0000000180", [](SshBuffer& b) { b.read_mpint(); }},       // negative mpint
    };
    for (const auto& c : cases) {
        SshBuffer reader(hex(c.data));
        EXPECT_THROW(c.read(reader), InvalidArgumentError) << c.data;
    }
}
