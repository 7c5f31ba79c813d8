/*
 * Converts ISO 8601 text to seconds since the Unix epoch and back with its own calendar
 * arithmetic; the C library's time zone enters in parse_local_iso. Both public readers go through
 * parse_parts, which returns the seconds as written and the offset apart from them, and they
 * differ in what a missing offset means. The parse_ts pair turns every failure into 0, so
 * normalize_ts, which feeds that result to format_ts, has a printable time for unreadable input as
 * well. Nothing here keeps state between calls.
 */
#include "core/sync/payloads/sync_time.h"

#include <cstdio>
#include <ctime>

namespace marivelt::sync_time {

namespace {

// Days from 1970-01-01 to a civil date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, so a leap day comes last and January and February belong to
    // the year before. 1970-01-01 becomes year 1969, era 4, year_of_era 369, day_of_year 306 and
    // day_of_era 135080; 4 * 146097 + 135080 - 719468 is 0.
    year -= month <= 2;
    // Integer division truncates towards zero, so a negative year is moved down by 399 first: year
    // -1 gives era -1 and year_of_era 399, never a negative remainder.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0, 31, 61, 92
    // and so on.
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

// The inverse of days_from_civil, with the same March-based years and 400-year eras of 146097
// days; the two must keep the same 719468 shift.
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
    // Takes the leap days out before dividing by 365. On the era's last day, 146096, this is
    // (146096 - 100 + 4 - 1) / 365 = 399; without the corrections it would be 400, a year outside
    // the era.
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned mp = (5 * day_of_year + 2) / 153;
    day = day_of_year - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2);
}

bool leap(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table unchecked; parse_parts tests the range
// earlier in the same condition.
unsigned days_in_month(std::int64_t year, unsigned month) {
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : DAYS[month - 1];
}

// A cursor over the text that reads fixed-width digit groups.
struct Reader {
    QStringView text;
    qsizetype at = 0;

    bool done() const { return at >= text.size(); }
    // At the end this is a null character, so take() of a real character fails there without a
    // bounds check of its own.
    QChar peek() const { return done() ? QChar() : text[at]; }
    bool take(QChar c) {
        if (peek() != c) return false;
        ++at;
        return true;
    }
    // Needs exactly `count` digits. On failure the cursor stays where it stopped and `value` is
    // partial, so a caller has to give up rather than try another form.
    bool digits(int count, int& value) {
        value = 0;
        for (int i = 0; i < count; ++i) {
            // isDigit() also accepts digits of other scripts; the bound at '9' leaves the ASCII
            // ones, for which subtracting '0' gives the value.
            if (done() || !text[at].isDigit() || text[at].unicode() > '9') return false;
            value = value * 10 + (text[at].unicode() - '0');
            ++at;
        }
        return true;
    }
};

// An empty offset means that no zone was written, which differs from an offset of 0 written as
// "Z".
struct Parsed {
    std::int64_t seconds;  // as written, before any zone
    std::optional<int> offset_seconds;
};

std::optional<Parsed> parse_parts(QStringView text) {
    Reader in{text};
    int year = 0, month = 0, day = 0;
    if (!in.digits(4, year) || !in.take('-') || !in.digits(2, month) || !in.take('-') || !in.digits(2, day))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > days_in_month(year, month))
        return std::nullopt;
    int hour = 0, minute = 0, second = 0;
    std::optional<int> offset;
    if (!in.done()) {
        if (!in.take('T') && !in.take(' ')) return std::nullopt;
        if (!in.digits(2, hour) || !in.take(':') || !in.digits(2, minute)) return std::nullopt;
        // Seconds may be absent, and a fraction is read only after them: "10:30" passes, "10:30.5"
        // fails at the check for leftover text.
        if (in.take(':')) {
            if (!in.digits(2, second)) return std::nullopt;
            if (in.take('.') || in.take(',')) {
                int digit = 0;
                int count = 0;
                // The fraction is checked for at least one digit and then dropped, not rounded:
                // "12:00:00.999" counts as 12:00:00.
                while (!in.done() && in.peek().isDigit() && in.peek().unicode() <= '9') {
                    in.digits(1, digit);
                    ++count;
                }
                if (count == 0) return std::nullopt;
            }
        }
        // Refuses hour 24 and a leap second written as 60.
        if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
        if (in.take('Z') || in.take('z')) {
            offset = 0;
        } else if (in.peek() == '+' || in.peek() == '-') {
            const int sign = in.peek() == '-' ? -1 : 1;
            ++in.at;
            int offset_hours = 0, offset_minutes = 0;
            if (!in.digits(2, offset_hours)) return std::nullopt;
            // Accepts "+02:00", "+0200" and "+02"; the last leaves the minutes at 0.
            if (in.take(':')) {
                if (!in.digits(2, offset_minutes)) return std::nullopt;
            } else if (!in.done()) {
                if (!in.digits(2, offset_minutes)) return std::nullopt;
            }
            if (offset_hours > 23 || offset_minutes > 59) return std::nullopt;
            offset = sign * (offset_hours * 3600 + offset_minutes * 60);
        }
        // Anything left over makes the whole text unreadable, so a valid beginning is not enough.
        if (!in.done()) return std::nullopt;
    }
    const std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return Parsed{seconds, offset};
}

// A value that is no string is read through its JSON text, so a number such as 20240501 fails for
// want of dashes and ends as 0 in parse_ts.
QString value_text(const nlohmann::ordered_json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

bool is_zero_or_empty(const nlohmann::ordered_json& value) {
    if (value.is_null()) return true;
    if (value.is_number()) return value.get<double>() == 0.0;
    if (value.is_boolean()) return !value.get<bool>();
    if (value.is_string()) return value.get<std::string>().empty();
    return value.empty();
}

}  // namespace

// Local time minus offset is UTC: "2024-05-01T10:00:00+02:00" gives 08:00:00 of that day.
std::optional<std::int64_t> parse_iso(QStringView text) {
    const std::optional<Parsed> parsed = parse_parts(text.trimmed());
    if (!parsed) return std::nullopt;
    return parsed->seconds - parsed->offset_seconds.value_or(0);
}

// A result of 0 can mean the epoch itself or unreadable text; callers that must tell them apart
// need parse_iso.
std::int64_t parse_ts(const QString& text) {
    return parse_iso(text).value_or(0);
}

std::int64_t parse_ts(const nlohmann::ordered_json& value) {
    if (is_zero_or_empty(value)) return 0;
    return parse_ts(value_text(value));
}

QString format_ts(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Floors the division for times before 1970: -1 gives day 0 and rest -1, corrected to day -1
    // and 86399, printed as "1969-12-31T23:59:59Z".
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(days, year, month, day);
    // Called for every time of a payload: printed at once rather than through six
    // replacements (the same text, a negative year's sign before its zeroes included).
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                                     static_cast<long long>(year), month, day, static_cast<long long>(rest / 3600),
                                     static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return QString::fromLatin1(text, length);
}

QString normalize_ts(const nlohmann::ordered_json& value) {
    return format_ts(parse_ts(value));
}

QString normalize_ts(const QString& text) {
    return format_ts(parse_ts(text));
}

std::optional<double> parse_local_iso(const QString& text) {
    const std::optional<Parsed> parsed = parse_parts(QStringView(text).trimmed());
    if (!parsed) return std::nullopt;
    if (parsed->offset_seconds) return static_cast<double>(parsed->seconds - *parsed->offset_seconds);
    // No zone: the wall-clock time of this device, as mktime reads it.
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    // Splits the seconds back into calendar fields for mktime, flooring as in format_ts: one day
    // less applies only when a negative remainder is left, so -86400 stays day -1.
    civil_from_days(parsed->seconds / 86400 - (parsed->seconds % 86400 < 0 ? 1 : 0), year, month, day);
    std::int64_t rest = parsed->seconds % 86400;
    if (rest < 0) rest += 86400;
    std::tm local{};
    local.tm_year = static_cast<int>(year - 1900);
    local.tm_mon = static_cast<int>(month - 1);
    local.tm_mday = static_cast<int>(day);
    local.tm_hour = static_cast<int>(rest / 3600);
    local.tm_min = static_cast<int>(rest / 60 % 60);
    local.tm_sec = static_cast<int>(rest % 60);
    // A negative value lets mktime decide whether daylight saving time holds at that date; 0 would
    // read summer times as standard time.
    local.tm_isdst = -1;
    const std::time_t result = std::mktime(&local);
    if (result == static_cast<std::time_t>(-1) && !(local.tm_year == 69 && local.tm_mon == 11)) return std::nullopt;
    return static_cast<double>(result);
}

}  // namespace marivelt::sync_time
