// The "Activity" section: durations, local start times, the newest hundred, the filter,
// clearing and failing record operations.
#include "ui/vault/activity/history_view.h"
#include "core/database/database.h"
#include "core/records/history_manager.h"
#include "core/records/host_manager.h"
#include "ui/vault/vault_page.h"

#include "ui/dialogs/dialog_test_support.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace marivelt;

namespace {

// The order is that of the table's columns, since the values are used directly as column indexes.
enum Column { HOST, ADDRESS, PROTOCOL, CONNECTED, DURATION };

// Sets TZ for one test and puts the earlier value back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        const char* saved = std::getenv("TZ");
        // An unset TZ and an empty one are different settings, so the flag records which of the
        // two has to be restored.
        _had = saved != nullptr;
        // The text is copied before setenv() runs, because changing the environment may invalidate
        // the pointer from getenv().
        if (saved) _previous = saved;
        setenv("TZ", zone, 1);
        // Makes the C library read TZ again; without it, local time conversions could go on using
        // the earlier zone.
        tzset();
    }
    // Runs on every way out of the test, also when a failed ASSERT returns early, so the zone does
    // not leak into the next test.
    ~ScopedTimeZone() {
        if (_had) {
            setenv("TZ", _previous.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool _had = false;
    std::string _previous;
};

// GoogleTest builds a new fixture for each test, so every test starts with its own directory and
// an empty history.
class HistoryViewTest : public ::testing::Test {
protected:
    void SetUp() override { db.initialize(); }

    // A history row as written here or received by sync: every column given explicitly.
    void add_row(const QString& label, const QString& address, const DatabaseValue& connected_at,
                 const DatabaseValue& duration = {}, const DatabaseValue& protocol = QStringLiteral("ssh")) {
        // The insert goes past HistoryManager so that a test can store what it needs: NULL
        // durations and protocols, synced time forms, even text that is no time. A fresh sync_uuid
        // is made for each row.
        db.execute(
            "INSERT INTO connection_history (host_label, address, protocol, connected_at, duration_seconds, sync_uuid) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            {label, address, protocol, connected_at, duration, new_sync_uuid()});
    }

    static QString cell(const HistoryView& view, int row, int column) {
        const QTableWidgetItem* item = view.table()->item(row, column);
        return item ? item->text() : QString("<none>");
    }

    static QStringList column_of(const HistoryView& view, int column) {
        QStringList texts;
        for (int row = 0; row < view.table()->rowCount(); ++row) texts << cell(view, row, column);
        return texts;
    }

    // Clicks `button`, or presses Return (the default answer) when it is NoButton.
    static void answer_next_box(QMessageBox::StandardButton button, QString* text = nullptr) {
        // Has to be called before the click that opens the box: a modal box holds that click until
        // it is answered, so the answer must already be waiting.
        marivelt::testing::on_next_modal([button, text](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), "Clear History");
            if (text) *text = box->text();
            // Return goes to the box itself, so whichever button is the default gets pressed; that
            // is how the default answer is tested.
            if (button == QMessageBox::NoButton) return QTest::keyClick(box, Qt::Key_Return);
            box->button(button)->click();
        });
    }

    // The order of these three members matters. The database file lies in the directory and the
    // manager uses the database, and since members are destroyed in reverse, the database goes
    // before its directory is removed.
    QTemporaryDir dir;
    Database db{dir.filePath("marivelt.db")};
    HistoryManager history{db};
};

TEST_F(HistoryViewTest, DurationsProtocolsAndEveryColumn) {
    ScopedTimeZone utc("UTC");
    // The values sit on both sides of each change of form: 59 and 60, 3599 and 3600. From one hour
    // on the seconds are dropped, and hours do not turn into days: 90061 is 25 * 3600 + 60 + 1, so
    // "25h 1m". NULL reads as "active".
    const std::vector<std::pair<DatabaseValue, QString>> durations = {
        {0, "0s"},
        {59, "59s"},
        {60, "1m 0s"},
        {3599, "59m 59s"},
        {3600, "1h 0m"},
        {90061, "25h 1m"},
        {DatabaseValue(), "active"},
    };
    for (int i = 0; i < static_cast<int>(durations.size()); ++i) {
        // The index becomes the minute, padded to two digits, so host-3 starts at 10:03:00 and a
        // higher index means a newer row.
        add_row(QString("host-%1").arg(i), QString("10.0.0.%1").arg(i),
                QString("2026-03-01 10:%1:00").arg(i, 2, 10, QChar('0')), durations[i].first);
    }
    // These two rows are a day later and so take the top: vnc-box from 09:00 is row 0, no-protocol
    // from 08:00 is row 1. The missing protocol has to read as SSH.
    add_row("no-protocol", "10.0.0.99", "2026-03-02 08:00:00", 5, DatabaseValue());
    add_row("vnc-box", "10.0.0.98", "2026-03-02 09:00:00", 5, "vnc");

    HistoryView view(history);
    ASSERT_EQ(view.table()->rowCount(), static_cast<int>(durations.size()) + 2);
    EXPECT_EQ(view.table()->columnCount(), 5);
    EXPECT_EQ(view.table()->horizontalHeaderItem(CONNECTED)->text(), "Connected");
    EXPECT_EQ(cell(view, 0, PROTOCOL), "VNC");
    EXPECT_EQ(cell(view, 1, HOST), "no-protocol");
    EXPECT_EQ(cell(view, 1, PROTOCOL), "SSH");
    // The rest, newest first: the durations table read from its end.
    for (int i = 0; i < static_cast<int>(durations.size()); ++i) {
        // With 7 durations, i = 0 gives 2 + 7 - 1 - 0 = 8, the last row, and i = 6 gives row 2,
        // right below the two extra rows.
        const int row = 2 + static_cast<int>(durations.size()) - 1 - i;
        SCOPED_TRACE(durations[i].second.toStdString());
        EXPECT_EQ(cell(view, row, HOST), QString("host-%1").arg(i));
        EXPECT_EQ(cell(view, row, ADDRESS), QString("10.0.0.%1").arg(i));
        EXPECT_EQ(cell(view, row, CONNECTED), QString("2026-03-01 10:%1:00").arg(i, 2, 10, QChar('0')));
        EXPECT_EQ(cell(view, row, DURATION), durations[i].second);
    }
    EXPECT_FALSE(view.table()->item(0, HOST)->flags() & Qt::ItemIsEditable);
}

// A connect that failed ended without a duration: it reads as failed, not as still active.
TEST_F(HistoryViewTest, AFailedConnectReadsAsFailed) {
    history.record_failed_connect(std::nullopt, "down", "10.0.0.2", "rdp");
    HistoryView view(history);
    ASSERT_EQ(view.table()->rowCount(), 1);
    EXPECT_EQ(cell(view, 0, HOST), "down");
    EXPECT_EQ(cell(view, 0, PROTOCOL), "RDP");
    EXPECT_EQ(cell(view, 0, DURATION), "failed");
}

TEST_F(HistoryViewTest, ShowsTheHundredNewestInInstantOrderWhateverTheTimeForm) {
    ScopedTimeZone utc("UTC");
    // 150 connections a minute apart on one day; every third arrived by sync in the "…Z" form.
    // Compared as text the two forms would sort apart ("T" after " ").
    for (int i = 0; i < 150; ++i) {
        // Hours and minutes come from i: 149 gives 8 + 2 = 10 and 29, so 10:29:00; 50 gives
        // 08:50:00.
        const QString clock = QString("%1:%2:00").arg(8 + i / 60, 2, 10, QChar('0')).arg(i % 60, 2, 10, QChar('0'));
        const QString stored = i % 3 == 0 ? QString("2026-05-04T%1Z").arg(clock) : QString("2026-05-04 %1").arg(clock);
        add_row(QString("h%1").arg(i), "10.1.1.1", stored, 10);
    }
    HistoryView view(history);
    ASSERT_EQ(view.table()->rowCount(), 100);
    const QStringList hosts = column_of(view, HOST);
    // The rows run from h149 down to h50. Sorted as text, the "T" rows would come before all the
    // others and break this sequence.
    for (int row = 0; row < 100; ++row) EXPECT_EQ(hosts[row], QString("h%1").arg(149 - row)) << row;
    const QStringList times = column_of(view, CONNECTED);
    // First and last are h149 and h50. h50 is the hundredth newest, so the older h0 to h49 are
    // left out.
    EXPECT_EQ(times.first(), "2026-05-04 10:29:00");
    EXPECT_EQ(times.last(), "2026-05-04 08:50:00");
}

TEST_F(HistoryViewTest, BothStoredFormsShowTheSameLocalTime) {
    // Warsaw is ahead of UTC by a different amount in summer and winter, so neither a missing
    // conversion nor a fixed offset could pass.
    ScopedTimeZone warsaw("Europe/Warsaw");
    add_row("summer-local", "a", "2026-07-01 10:00:00");
    add_row("summer-synced", "b", "2026-07-01T10:00:00Z");
    add_row("winter-local", "c", "2026-01-15 23:30:00");
    add_row("winter-synced", "d", "2026-01-15T23:30:00Z");
    // Text that cannot be read as a time is shown as it is stored, and NULL becomes an empty cell;
    // neither makes the row disappear.
    add_row("odd", "e", "yesterday at noon");
    add_row("absent", "f", DatabaseValue());
    HistoryView view(history);
    std::map<QString, QString> shown;
    // Looked up by label, because pairs of rows share the same instant and two have no usable
    // time, so this test does not rely on their order.
    for (int row = 0; row < view.table()->rowCount(); ++row) shown[cell(view, row, HOST)] = cell(view, row, CONNECTED);
    EXPECT_EQ(shown["summer-local"], "2026-07-01 12:00:00");  // CEST, UTC+2
    EXPECT_EQ(shown["summer-synced"], "2026-07-01 12:00:00");
    EXPECT_EQ(shown["winter-local"], "2026-01-16 00:30:00");  // CET, UTC+1, past midnight
    EXPECT_EQ(shown["winter-synced"], "2026-01-16 00:30:00");
    EXPECT_EQ(shown["odd"], "yesterday at noon");
    EXPECT_EQ(shown["absent"], "");
    const auto stored = db.fetchone("SELECT connected_at FROM connection_history WHERE host_label = 'summer-synced'");
    EXPECT_EQ((*stored)[0].to_text(), "2026-07-01T10:00:00Z") << "the stored text stays as it was";
}

TEST_F(HistoryViewTest, FilterNarrowsAtOnceAndBlanksAreNoFilter) {
    add_row("web", "10.0.0.1", "2026-01-01 10:00:00", 1);
    add_row("db", "10.0.5.2", "2026-01-01 11:00:00", 1);
    add_row("cache", "10.0.5.3", "2026-01-01 12:00:00", 1);
    HistoryView view(history);
    view.filter_field()->setText("0.5.");
    EXPECT_EQ(column_of(view, HOST), QStringList({"cache", "db"}));
    view.filter_field()->setText("   ");
    EXPECT_EQ(view.table()->rowCount(), 3);
    // Blanks around the text are ignored; taken literally, " web " would match no row.
    view.filter_field()->setText(" web ");
    EXPECT_EQ(column_of(view, HOST), QStringList({"web"}));
}

TEST_F(HistoryViewTest, ClearAsksAndYesRemovesEveryRowWithItsTombstone) {
    add_row("web", "10.0.0.1", "2026-01-01 10:00:00", 1);
    add_row("db", "10.0.0.2", "2026-01-01 11:00:00", 1);
    HistoryView view(history);
    ASSERT_NE(view.clear_button(), nullptr);

    QString question;
    answer_next_box(QMessageBox::NoButton, &question);  // Return keeps the history
    view.clear_button()->click();
    EXPECT_EQ(question, "Are you sure you want to clear all connection history?");
    EXPECT_EQ(view.table()->rowCount(), 2);

    answer_next_box(QMessageBox::Yes);
    view.clear_button()->click();
    EXPECT_EQ(view.table()->rowCount(), 0);
    EXPECT_EQ(db.fetchone("SELECT COUNT(*) FROM connection_history")->values()[0].to_int(), 0);
    // One tombstone for each of the two rows removed, not one for the whole clearing.
    EXPECT_EQ(db.fetchone("SELECT COUNT(*) FROM sync_tombstones WHERE entity_type = 'connection_history'")
                  ->values()[0]
                  .to_int(),
              2);

    answer_next_box(QMessageBox::Yes);  // an empty history still asks
    view.clear_button()->click();
    EXPECT_EQ(view.table()->rowCount(), 0);
}

TEST_F(HistoryViewTest, BuiltLockedHasNoClearButtonButFilters) {
    add_row("web", "10.0.0.1", "2026-01-01 10:00:00", 1);
    add_row("db", "10.0.0.2", "2026-01-01 11:00:00", 1);
    // The second argument builds the view locked: the clear button is then never created, so the
    // accessor returns null and callers have to check it.
    HistoryView view(history, true);
    EXPECT_EQ(view.clear_button(), nullptr);
    bool any_clear = false;
    // Looks through all child buttons by their text, in case one exists that clear_button() does
    // not report.
    for (auto* button : view.findChildren<QPushButton*>()) any_clear |= button->text() == "Clear History";
    EXPECT_FALSE(any_clear);
    view.filter_field()->setText("web");
    EXPECT_EQ(column_of(view, HOST), QStringList({"web"}));
}

TEST_F(HistoryViewTest, AFailingClearOrReadLeavesTheTableAsItWas) {
    add_row("web", "10.0.0.1", "2026-01-01 10:00:00", 1);
    HistoryView view(history);
    // The trigger makes SQLite abort every delete on this table, so the clearing fails inside the
    // database after the user has said Yes.
    db.execute(
        "CREATE TRIGGER refuse_clear BEFORE DELETE ON connection_history BEGIN SELECT RAISE(ABORT, 'refused'); END");
    answer_next_box(QMessageBox::Yes);
    view.clear_button()->click();
    EXPECT_EQ(column_of(view, HOST), QStringList({"web"}));
    EXPECT_EQ(db.fetchone("SELECT COUNT(*) FROM connection_history")->values()[0].to_int(), 1);

    db.execute("DROP TRIGGER refuse_clear");
    // With the table renamed, the next read fails. refresh() must then keep the rows already shown
    // instead of emptying the table.
    db.execute("ALTER TABLE connection_history RENAME TO connection_history_gone");
    view.refresh();
    EXPECT_EQ(column_of(view, HOST), QStringList({"web"}));
}

TEST_F(HistoryViewTest, TheActivitySectionIsThisViewAndReloadsOnEveryEntry) {
    HostManager hosts(db);
    VaultPage page(hosts, nullptr, nullptr, nullptr, nullptr, nullptr, &history);
    ASSERT_TRUE(page.section_is_real("history"));
    auto* view = qobject_cast<HistoryView*>(page.section("history"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->clear_button(), nullptr) << "a page without a credential store is locked";
    // Stored after the page and its view were built, so the row can only appear if entering the
    // section reads the history again.
    add_row("web", "10.0.0.1", "2026-01-01 10:00:00", 1);
    page.go_to_section("history");
    EXPECT_EQ(page.stack()->currentWidget(), view);
    EXPECT_EQ(view->table()->rowCount(), 1);
    add_row("db", "10.0.0.2", "2026-01-01 11:00:00", 1);
    // The section is already the current one; going to it again still has to reload, which takes
    // the count from 1 to 2.
    page.go_to_section("history");
    EXPECT_EQ(view->table()->rowCount(), 2);
}

}  // namespace
