#pragma once

#include "core/database/database.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace marivelt::testing {

// A fresh, initialised database file in a temporary folder.
struct DatabaseFixture : ::testing::Test {
    QTemporaryDir dir;
    QString path = dir.filePath("marivelt.db");
    Database db{path};

    void SetUp() override { db.initialize(); }

    std::int64_t count(const std::string& sql, const DatabaseParams& params = {}) {
        return db.fetchone(sql, params).value()[0].to_int();
    }

    DatabaseValue value(const std::string& sql, const DatabaseParams& params = {}) {
        auto row = db.fetchone(sql, params);
        return row ? (*row)[0] : DatabaseValue();
    }

    // Ages every updated_at of a table, so that a later change of it shows.
    void age(const std::string& table) { db.execute("UPDATE " + table + " SET updated_at = '2000-01-01 00:00:00'"); }

    static bool is_tombstone_time(const QString& text) {
        static const QRegularExpression form("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$");
        return form.match(text).hasMatch();
    }
};

}  // namespace marivelt::testing
