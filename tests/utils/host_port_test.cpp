#include "utils/host_port.h"

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

struct SplitCase {
    const char* address;
    const char* host;
    int port;  // 0: none
};

}  // namespace

TEST(HostPort, SplitsOnlyWhatCarriesAValidPort) {
    const SplitCase cases[] = {
        {"example.com", "example.com", 0},
        {"example.com:2222", "example.com", 2222},
        {"10.0.0.1:22", "10.0.0.1", 22},
        {"10.0.0.1", "10.0.0.1", 0},
        {"::1", "::1", 0},
        {"fe80::1", "fe80::1", 0},
        {"2001:db8::22", "2001:db8::22", 0},
        {"fe80::1%eth0", "fe80::1%eth0", 0},
        {"[::1]:2222", "::1", 2222},
        {"[fe80::1]", "fe80::1", 0},
        {"[::1]:", "[::1]:", 0},
        {"[::1]:0", "[::1]:0", 0},
        {"[::1", "[::1", 0},
        {"host:", "host:", 0},
        {"host:0", "host:0", 0},
        {"host:65535", "host", 65535},
        {"host:65536", "host:65536", 0},
        {"host:99999", "host:99999", 0},
        {"host:22a", "host:22a", 0},
        {"host:+22", "host:+22", 0},
        {"host: 22", "host: 22", 0},
        {":22", ":22", 0},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        const HostPort result = split_host_port(QString::fromUtf8(c.address));
        EXPECT_EQ(result.host, QString::fromUtf8(c.host)) << c.address;
        EXPECT_EQ(result.port.value_or(0), c.port) << c.address;
    }
}

TEST(HostPort, PortIsAsciiDigitsInRange) {
    EXPECT_EQ(parse_port(u"1"), 1);
    EXPECT_EQ(parse_port(u"00022"), 22);
    EXPECT_EQ(parse_port(u"65535"), 65535);
    EXPECT_FALSE(parse_port(u"0"));
    EXPECT_FALSE(parse_port(u"65536"));
    EXPECT_FALSE(parse_port(u"000022"));
    EXPECT_FALSE(parse_port(u"-1"));
    EXPECT_FALSE(parse_port(u""));
    EXPECT_FALSE(parse_port(u"\u0662\u0662"));  // Arabic-Indic digits are digits, but not ASCII ones
    EXPECT_FALSE(parse_port(u"２２"));          // full-width digits likewise
}
