/*
 * Checks how timestamps are read from text or JSON and written back as UTC text. Most rows go
 * through normalize_ts, where every accepted spelling ends in one form, exact to the second, and
 * unreadable input becomes the epoch start. format_ts and parse_ts are checked on their own
 * against whole seconds since 1970. parse_local_iso differs: it reads zoneless text in the
 * device's zone and reports failure as no value, not as zero.
 */
#include "core/sync/payloads/sync_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace marivelt {
namespace {

struct TimeCase {
    const char* input;
    const char* normalised;
};

TEST(SyncTime, ReadsTheIsoGrammarAndTheDatabaseForm) {
    const TimeCase cases[] = {
        {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
        {"2024-05-01 10:00:00", "2024-05-01T10:00:00Z"},  // the database's own timestamps
        {"  2024-05-01T10:00:00Z  ", "2024-05-01T10:00:00Z"},
        {"2024-05-01", "2024-05-01T00:00:00Z"},
        {"2024-05-01T10:00", "2024-05-01T10:00:00Z"},
        {"2024-05-01T10:00:00.999999", "2024-05-01T10:00:00Z"},  // fraction dropped, not rounded
        {"2024-05-01T10:00:00.5+02:00", "2024-05-01T08:00:00Z"},
        {"2024-05-01T01:30:00-0130", "2024-05-01T03:00:00Z"},
        {"2024-05-01T00:30:00+01", "2024-04-30T23:30:00Z"},
        {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00Z"},
        {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
        {"1969-12-31T23:59:59Z", "1969-12-31T23:59:59Z"},
        // Anything else is the epoch start.
        {"", "1970-01-01T00:00:00Z"},
        {"yesterday", "1970-01-01T00:00:00Z"},
        {"2023-02-29T12:00:00Z", "1970-01-01T00:00:00Z"},
        {"2024-13-01T00:00:00Z", "1970-01-01T00:00:00Z"},
        {"2024-05-01T24:00:00Z", "1970-01-01T00:00:00Z"},
        {"2024-05-01T10:00:00Zjunk", "1970-01-01T00:00:00Z"},
        {"2024-5-1", "1970-01-01T00:00:00Z"},
        {"2024-05-01T10:00:00.", "1970-01-01T00:00:00Z"},
    };
    for (const TimeCase& c : cases) {
        // An offset is subtracted to reach UTC, so 00:30 at +01 lands on 23:30 of the day before.
        // The input is streamed so that a failing row names itself.
        EXPECT_EQ(sync_time::normalize_ts(QString::fromLatin1(c.input)), QString::fromLatin1(c.normalised)) << c.input;
    }
}

TEST(SyncTime, FormatsAnyInstantWithZeroPaddedFieldsAndTheYearsSignBeforeItsZeroes) {
    // The year's four characters include its sign, hence -002, while year 10000 simply widens to
    // five.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {1714557600 + 3661, "2024-05-01T11:01:01Z"},
        {-62135596800, "0001-01-01T00:00:00Z"},
        {-62167219200, "0000-01-01T00:00:00Z"},
        {-62198755201, "-002-12-31T23:59:59Z"},
        {253402300800 - 1, "9999-12-31T23:59:59Z"},
        {253402300800, "10000-01-01T00:00:00Z"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(sync_time::format_ts(seconds), QString::fromLatin1(text)) << seconds;
}

TEST(SyncTime, NonTextValuesAreTheEpochStartUnlessTheyReadAsText) {
    using Json = nlohmann::ordered_json;
    EXPECT_EQ(sync_time::parse_ts(Json()), 0);
    EXPECT_EQ(sync_time::parse_ts(Json(0)), 0);
    // The very number that the text below yields, yet a JSON number is not taken as seconds.
    EXPECT_EQ(sync_time::parse_ts(Json(1714557600)), 0);
    EXPECT_EQ(sync_time::parse_ts(Json::array()), 0);
    EXPECT_EQ(sync_time::parse_ts(Json("2024-05-01T10:00:00Z")), 1714557600);
}

TEST(SyncTime, MetadataTimesWithoutZoneAreThisDevicesLocalTime) {
    const char* saved = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string previous = saved ? saved : "";
    setenv("TZ", "Europe/Warsaw", 1);
    tzset();
    EXPECT_EQ(sync_time::parse_local_iso("2024-05-01T12:00:00.250000"), 1714557600.0);  // CEST, UTC+2
    EXPECT_EQ(sync_time::parse_local_iso("2024-05-01T12:00:00Z"), 1714564800.0);
    EXPECT_FALSE(sync_time::parse_local_iso("not a time"));
    // An unset TZ and an empty one mean different things, so the variable is removed if it was
    // absent.
    if (saved) {
        setenv("TZ", previous.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

}  // namespace
}  // namespace marivelt
