/*
 * Checks how DatabaseValue turns floating-point values into integers and booleans. Each literal
 * goes into an INTEGER column, comes back through fetchone, and is compared with the expected
 * number and with SQLite's own CAST.
 */
#include "core/database/database_value.h"

#include "core/database/database.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace marivelt::testing {
namespace {

constexpr std::int64_t LARGEST = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t SMALLEST = std::numeric_limits<std::int64_t>::min();

// A REAL in an INTEGER column, as a hand-edited file or another program leaves it, reads as
// SQLite itself reads it: toward zero and held to the 64-bit range.
TEST(DatabaseValueTest, ARealCellReadsAsAnIntegerHeldToTheRange) {
    QTemporaryDir dir;
    Database database(dir.filePath("values.db"));
    database.execute("CREATE TABLE cells (number INTEGER)");
    struct Case {
        const char* literal;
        std::int64_t expected;
    };
    // 9223372036854775808 is 2 to the power of 63, one more than LARGEST, so it is held to
    // LARGEST; its negative is exactly SMALLEST.
    const Case cases[] = {
        {"1e300", LARGEST},
        {"-1e300", SMALLEST},
        {"9.3e18", LARGEST},
        {"-9.3e18", SMALLEST},
        {"9223372036854775808.0", LARGEST},
        {"2.75", 2},
        {"-2.75", -2},
        {"-9223372036854775808.0", SMALLEST},
    };
    for (const Case& c : cases) {
        database.execute("DELETE FROM cells");
        database.execute(std::string("INSERT INTO cells VALUES (") + c.literal + ")");
        const DatabaseValue cell = database.fetchone("SELECT number FROM cells").value()[0];
        // An INTEGER column stores a REAL as an integer when nothing is lost, so either type may
        // come back.
        EXPECT_TRUE(cell.is_real() || cell.is_integer()) << c.literal;
        EXPECT_EQ(cell.to_int(), c.expected) << c.literal;
        EXPECT_EQ(database.fetchone("SELECT CAST(number AS INTEGER) FROM cells").value()[0].to_int(), c.expected)
            << c.literal << ": SQLite's own reading";
    }
    // Built directly, because SQLite stores NaN as NULL and the cell would no longer be a REAL.
    EXPECT_EQ(DatabaseValue(std::numeric_limits<double>::quiet_NaN()).to_int(), 0);
    EXPECT_EQ(DatabaseValue(std::numeric_limits<double>::infinity()).to_bool(), true);
}

}  // namespace
}  // namespace marivelt::testing
