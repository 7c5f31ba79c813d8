#include "ui/sftp/transfers/transfer_rate.h"

#include <gtest/gtest.h>

using namespace marivelt;

TEST(TransferRate, PaceAndTimeLeftFromBytesAndTime) {
    struct Case {
        qint64 done;
        qint64 total;
        qint64 elapsed_ms;
        const char* text;
    };
    const Case cases[] = {
        {0, 1000, 500, ""},                                      // nothing moved yet
        {500, 1000, 0, ""},                                      // no time passed
        {500, 1000, 1000, "500 B/s · 0:01 left"},                // rounded up to a whole second
        {2'500'000, 102'500'000, 1000, "2.5 MB/s · 0:40 left"},  // megabytes with one decimal
        {150'000, 150'000 * 61, 1000, "150 KB/s · 1:00 left"},   // no decimal from a hundred on
        {1'000'000, 3'601'000'000, 1000, "1.0 MB/s · 1:00:00 left"},
        {1000, 1000, 1000, "1.0 KB/s"},         // reached: no time left
        {1000, 0, 1000, "1.0 KB/s"},            // a total not known
        {1, 1'000'000'000'000, 1000, "1 B/s"},  // an estimate of years says nothing
        {3'000'000'000'000, 4'000'000'000'000, 1000, "3000 GB/s · 0:01 left"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(transfer_rate_text(c.done, c.total, c.elapsed_ms), QString::fromUtf8(c.text))
            << c.done << " of " << c.total << " in " << c.elapsed_ms << " ms";
    }
}
