/*
 * Runs the same SQL text again and again through a connection that keeps its statements in a
 * StatementCache, and checks that repeated, failed and nested uses give what newly prepared
 * statements would.
 */
#include "core/database/statement_cache.h"
#include "core/database/database.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

struct CachedStatementsTest : ::testing::Test {
    QTemporaryDir dir;
    QString path = dir.filePath("marivelt.db");
    Database db{path};

    void SetUp() override {
        db.initialize();
        db.execute("INSERT INTO tags (sync_uuid, name) VALUES ('t-1', 'one')");
    }

    std::int64_t tags() { return db.fetchone("SELECT COUNT(*) FROM tags").value()[0].to_int(); }
};

// A statement kept for reuse must behave as one prepared anew: fresh bindings at every
// call, a use nested in a visit of the same text, and a call after one that failed.
TEST_F(CachedStatementsTest, AKeptStatementActsAsOnePreparedAnew) {
    db.connection([](DatabaseConnection& connection) {
        StatementCache cache;
        connection.use_statement_cache(&cache);
        const char* insert = "INSERT INTO tags (sync_uuid, name) VALUES (?, ?)";
        for (int i = 0; i < 50; ++i)
            connection.execute(insert, {QStringLiteral("u-%1").arg(i), QStringLiteral("tag %1").arg(i)});
        // The loop already stored u-0, so this insert is refused; the next call must find the kept
        // statement ready to run again.
        EXPECT_THROW(connection.execute(insert, {QStringLiteral("u-0"), QStringLiteral("again")}), IntegrityError);
        EXPECT_EQ(connection.execute(insert, {QStringLiteral("u-50"), QStringLiteral("tag 50")}).rows_changed, 1);

        const char* by_uuid = "SELECT name FROM tags WHERE sync_uuid = ?";
        QStringList seen;
        connection.for_each_row(by_uuid, {QStringLiteral("u-1")}, [&](DatabaseRow&& row) {
            seen << row[0].to_text();
            // This read has the same text as the visit still under way. If both shared one
            // statement, binding u-2 here would disturb the outer walk.
            const auto inner = connection.fetchone(by_uuid, {QStringLiteral("u-2")});
            seen << (inner ? (*inner)[0].to_text() : QStringLiteral("<none>"));
        });
        EXPECT_EQ(seen, QStringList({"tag 1", "tag 2"}));
        EXPECT_FALSE(connection.fetchone(by_uuid, {QStringLiteral("u-99")}));
        // The cache is local to this lambda and the connection outlives it, so the pointer must be
        // taken back before the cache is destroyed.
        connection.use_statement_cache(nullptr);
    });
    // One tag from SetUp(), 50 from the loop and u-50 make 52; the refused insert adds none.
    EXPECT_EQ(tags(), 52);
}

}  // namespace
