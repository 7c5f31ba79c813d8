#include "core/models/record_table.h"

#include "core/database_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace marivelt;

namespace {

// Every field kind a record may have, each with a default a read must replace or keep.
struct Sample {
    QString text = QStringLiteral("default");
    std::optional<QString> maybe_text = QStringLiteral("default");
    QByteArray bytes = "default";
    std::optional<QByteArray> maybe_bytes;
    bool flag = true;
    int number = 5;
    std::optional<int> maybe_number = 5;
    std::int64_t wide = 5;
    std::optional<std::int64_t> maybe_wide;

    bool operator==(const Sample&) const = default;
};

const RecordTable<Sample>& sample_table() {
    static const RecordTable<Sample> table("samples", {
                                                          record_column<&Sample::text>("text"),
                                                          record_column<&Sample::maybe_text>("maybe_text"),
                                                          record_column<&Sample::bytes>("bytes"),
                                                          record_column<&Sample::maybe_bytes>("maybe_bytes"),
                                                          record_column<&Sample::flag>("flag"),
                                                          record_column<&Sample::number>("number"),
                                                          record_column<&Sample::maybe_number>("maybe_number"),
                                                          record_column<&Sample::wide>("wide"),
                                                          record_column<&Sample::maybe_wide>("maybe_wide"),
                                                      });
    return table;
}

struct RecordTableTest : marivelt::testing::DatabaseFixture {};

}  // namespace

// A list read row by row from the running query gives each field what a read over whole rows
// gives it, whatever SQLite holds in the column: the two readings must never drift apart.
TEST_F(RecordTableTest, ListReadGivesWhatARowReadGivesForEveryStoredKind) {
    // Columns without a type keep every value as it was given.
    db.execute(
        "CREATE TABLE samples (text, maybe_text, bytes, maybe_bytes, flag, number, maybe_number, wide, maybe_wide)");
    const std::vector<std::string> stored = {
        "NULL",    "0",   "7",       "-3",      "9223372036854775807", "2.75", "-1e300", "''", "' 42 '", "'h\u00e9llo'",
        "'12abc'", "X''", "X'00ff'", "X'3132'", "CAST('5' AS BLOB)",
    };
    for (const std::string& value : stored) {
        std::string values;
        for (int column = 0; column < 9; ++column) values += (column ? ", " : "") + value;
        db.execute("INSERT INTO samples VALUES (" + values + ")");
    }
    const std::string select = "SELECT " + sample_table().select_list() + " FROM samples ORDER BY rowid";

    const std::vector<Sample> listed = sample_table().fetch_all(db, select, {}, 2);
    const std::vector<Sample> from_rows = sample_table().read_all(db.fetchall(select));

    ASSERT_EQ(listed.size(), stored.size());
    ASSERT_EQ(from_rows.size(), stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE("stored " + stored[i]);
        const Sample& a = listed[i];
        const Sample& b = from_rows[i];
        EXPECT_EQ(a.text, b.text);
        EXPECT_EQ(a.text.isNull(), b.text.isNull());
        EXPECT_EQ(a.maybe_text, b.maybe_text);
        EXPECT_EQ(a.bytes, b.bytes);
        EXPECT_EQ(a.bytes.isNull(), b.bytes.isNull());
        EXPECT_EQ(a.maybe_bytes, b.maybe_bytes);
        EXPECT_EQ(a.flag, b.flag);
        EXPECT_EQ(a.number, b.number);
        EXPECT_EQ(a.maybe_number, b.maybe_number);
        EXPECT_EQ(a.wide, b.wide);
        EXPECT_EQ(a.maybe_wide, b.maybe_wide);
    }
    // Spot checks that the rows' reading is the one meant: null empties an optional, a
    // stored integer is kept whole, text reads as numbers in SQLite's way.
    EXPECT_FALSE(listed[0].maybe_text);
    EXPECT_EQ(listed[0].number, 0);
    EXPECT_EQ(listed[4].wide, 9223372036854775807);
    EXPECT_EQ(listed[8].maybe_number, 42);
    EXPECT_TRUE(listed[2].flag);
    EXPECT_FALSE(listed[1].flag);
}

// A column the query does not select keeps the record's default.
TEST_F(RecordTableTest, ListReadKeepsDefaultsOfColumnsNotSelected) {
    db.execute("CREATE TABLE samples (text, number)");
    db.execute("INSERT INTO samples VALUES ('x', 9)");
    const std::vector<Sample> listed = sample_table().fetch_all(db, "SELECT number, text FROM samples");
    ASSERT_EQ(listed.size(), 1u);
    Sample expected;
    expected.text = "x";
    expected.number = 9;
    EXPECT_EQ(listed[0], expected);
}

// A list may lend a cell the text an earlier row or the record's default already holds; each
// field must still read as the row alone would give it, next to any neighbour.
TEST_F(RecordTableTest, ListReadOfRepeatedTextGivesWhatARowReadGives) {
    db.execute("CREATE TABLE samples (text, maybe_text)");
    // In order: repeats, the default, near misses of both, empty text after text, null after
    // text, non-ASCII after the ASCII letter of the same length, and a lone byte not UTF-8
    // after the letter that byte would be in Latin-1.
    const std::vector<std::string> stored = {
        "'default'", "'default'", "'x'",        "'x'", "''",       "''",       "NULL",
        "'x'",       "'Default'", "'default '", "'e'", "'\u00e9'", "'\u00e9'", "CAST(X'E9' AS TEXT)",
        "'e'",       "'default'",
    };
    for (const std::string& value : stored) db.execute("INSERT INTO samples VALUES (" + value + ", " + value + ")");
    const std::string select = "SELECT text, maybe_text FROM samples ORDER BY rowid";

    const std::vector<Sample> listed = sample_table().fetch_all(db, select);
    const std::vector<Sample> from_rows = sample_table().read_all(db.fetchall(select));

    ASSERT_EQ(listed.size(), stored.size());
    ASSERT_EQ(from_rows.size(), stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i) + ": " + stored[i]);
        EXPECT_EQ(listed[i].text, from_rows[i].text);
        EXPECT_EQ(listed[i].text.isNull(), from_rows[i].text.isNull());
        EXPECT_EQ(listed[i].maybe_text, from_rows[i].maybe_text);
        if (listed[i].maybe_text && from_rows[i].maybe_text) {
            EXPECT_EQ(listed[i].maybe_text->isNull(), from_rows[i].maybe_text->isNull());
        }
    }
    EXPECT_EQ(listed[13].text, QString(QChar(0xfffd)));
    EXPECT_FALSE(listed[6].maybe_text);
    // A repeat takes its neighbour's string rather than a copy of its own.
    EXPECT_EQ(listed[1].text.constData(), listed[0].text.constData());
    EXPECT_EQ(listed[3].text.constData(), listed[2].text.constData());
}
