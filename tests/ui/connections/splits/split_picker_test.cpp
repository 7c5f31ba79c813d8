/*
 * Checks the split picker from the scoring up: fuzzy_score() rates a query against one text,
 * rank() turns a host list into at most ten row indexes, HostResultItem draws one row, and the
 * pop-up is driven by keys and clicks. Scoring and ranking are static functions and need no
 * window. The PickerPopup tests start with the picker already open over an owner window with two
 * hosts, and read the outcome from its signals and widgets.
 */
#include "ui/connections/splits/split_picker.h"
#include "ui/connections/splits/host_result_item.h"
#include "ui/connections/splits/orient_button.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <vector>

using namespace marivelt;

namespace {

struct ScoreCase {
    const char* query;
    const char* text;
    int score;
};

class PickerFuzzyScore : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(PickerFuzzyScore, Scores) {
    const ScoreCase& c = GetParam();
    EXPECT_EQ(SplitPickerDialog::fuzzy_score(QString::fromUtf8(c.query), QString::fromUtf8(c.text)), c.score)
        << c.query << " / " << c.text;
}

// The scores fit this count: 10 for a matched character, 5 more if it directly follows the
// previous match, 3 more after a separator and 8 more at the start of the text. So "web" gives 18
// + 15 + 15 = 48 at the front and 13 + 15 + 15 = 43 after a blank, while the two matches in
// "prod-db" lie apart and give 10 + 10 = 20. Characters that cannot all be found in order score 0.
INSTANTIATE_TEST_SUITE_P(Table, PickerFuzzyScore,
                         ::testing::Values(ScoreCase{"web", "web1 10.0.0.5", 48}, ScoreCase{"db", "db-prod", 33},
                                           // The d of prod is taken first; no better alignment is tried.
                                           ScoreCase{"db", "prod-db", 20}, ScoreCase{"web", "10.0.0.5 web", 43},
                                           ScoreCase{"p", "x:p", 13}, ScoreCase{"p", "x/p", 13},
                                           ScoreCase{"p", "x@p", 13}, ScoreCase{"p", "xp", 10},
                                           ScoreCase{"ab", "ba", 0}, ScoreCase{"WEB", "Web", 48},
                                           ScoreCase{"", "anything", 1}, ScoreCase{"x", "", 0}));

SplitPickerHost host(std::int64_t id, const QString& label, const QString& address, int count = 0) {
    SplitPickerHost entry;
    entry.id = id;
    entry.label = label;
    entry.address = address;
    entry.connect_count = count;
    return entry;
}

// rank() returns positions in hosts, not ids, so they are translated here.
QList<std::int64_t> ids(const std::vector<SplitPickerHost>& hosts, const QList<int>& order) {
    QList<std::int64_t> result;
    for (int index : order) result << hosts[index].id;
    return result;
}

TEST(SplitPickerRank, EmptySearchByUseThenCaseInsensitiveName) {
    // Host 3 leads with 9 uses. Hosts 1 and 2 tie at 3 and go by name, where a case-sensitive
    // comparison would put "Beta" first. A host without a label is sorted by its address, so
    // "Delta.local" comes before "gamma".
    const std::vector<SplitPickerHost> hosts{host(1, "Beta", "10.0.0.2", 3), host(2, "alpha", "10.0.0.1", 3),
                                             host(3, "", "zeta.local", 9), host(4, "gamma", "10.0.0.4"),
                                             host(5, "", "Delta.local", 0)};
    EXPECT_EQ(ids(hosts, SplitPickerDialog::rank(hosts, {}, QString())), QList<std::int64_t>({3, 2, 1, 5, 4}));
    // Blanks only behave as the empty search.
    EXPECT_EQ(ids(hosts, SplitPickerDialog::rank(hosts, {}, QStringLiteral("   "))),
              QList<std::int64_t>({3, 2, 1, 5, 4}));
}

TEST(SplitPickerRank, QueryByScoreTiesKeepTheGivenOrderAndUseGroupsAndTags) {
    std::vector<SplitPickerHost> hosts{host(1, "db-prod", "10.0.0.9", 50), host(2, "web", "10.0.0.5"),
                                       host(3, "cache", "10.0.0.7"), host(4, "prod-db", "10.0.0.8", 99),
                                       host(5, "db-x", "10.0.0.3", 100)};
    // Index 2 is the host with id 3. Its label and address contain no d, so only its group and
    // tags can make it match "db".
    hosts[2].group_id = 7;
    hosts[2].tags = {QStringLiteral("db")};
    hosts[1].group_id = 8;  // not in the map: an empty group name
    const SplitPickerGroups groups{{7, QStringLiteral("databases")}};
    EXPECT_EQ(SplitPickerDialog::searchable_text(hosts[2], groups), QStringLiteral("cache 10.0.0.7 databases db"));
    // The blank before a missing group name stays, hence the one at the end; when tags follow, two
    // blanks stand in a row.
    EXPECT_EQ(SplitPickerDialog::searchable_text(hosts[1], groups), QStringLiteral("web 10.0.0.5 "));
    // db-prod and db-x 33 each, in the given order whatever their counts; cache 23 through
    // its group name; prod-db 20.
    EXPECT_EQ(ids(hosts, SplitPickerDialog::rank(hosts, groups, QStringLiteral("db"))),
              QList<std::int64_t>({1, 5, 3, 4}));
    // A host that scores 0 is left out, which is also why host 2 is absent from the result above.
    EXPECT_TRUE(SplitPickerDialog::rank(hosts, groups, QStringLiteral("qqq")).isEmpty());
    // A group id of 0 names no group.
    hosts[2].group_id = 0;
    EXPECT_EQ(SplitPickerDialog::searchable_text(hosts[2], {{0, QStringLiteral("zero")}}),
              QStringLiteral("cache 10.0.0.7  db"));
}

TEST(SplitPickerRank, AtMostTenRows) {
    std::vector<SplitPickerHost> hosts;
    for (int i = 0; i < 11; ++i) hosts.push_back(host(i + 1, QStringLiteral("node%1").arg(i), "10.0.1.1"));
    EXPECT_EQ(SplitPickerDialog::rank(hosts, {}, QStringLiteral("node")).size(), 10);
    EXPECT_EQ(SplitPickerDialog::rank(hosts, {}, QString()).size(), 10);
}

TEST(SplitPickerRow, SubtitleAndDot) {
    SplitPickerHost plain = host(1, "", "10.0.0.5");
    // Without a label the address serves as the title too, and the empty group name and missing
    // tags leave no separators behind in the subtitle.
    HostResultItem bare(plain, QString());
    EXPECT_EQ(bare.title()->text(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(bare.subtitle()->text(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(bare.color_dot(), nullptr);

    SplitPickerHost full = host(2, "web", "10.0.0.6");
    full.tags = {QStringLiteral("prod"), QStringLiteral("eu")};
    full.color = QStringLiteral("#ff0000");
    HostResultItem rich(full, QStringLiteral("Web servers"));
    EXPECT_EQ(rich.title()->text(), QStringLiteral("web"));
    EXPECT_EQ(rich.subtitle()->text(), QStringLiteral("10.0.0.6  \u00b7  group: Web servers  \u00b7  prod, eu"));
    EXPECT_NE(rich.color_dot(), nullptr);
}

// Rows with and without a colour dot, and protocols of every length, stacked as the picker's
// list stacks them: badges and titles start at one x, and no badge cuts its protocol.
TEST(SplitPickerRow, BadgesAndTitlesLineUpWithAndWithoutADot) {
    QWidget list;
    auto* column = new QVBoxLayout(&list);
    std::vector<HostResultItem*> rows;
    int id = 1;
    for (const char* protocol : {"ssh", "telnet", "rdp", "serial"}) {
        for (const bool coloured : {true, false}) {
            SplitPickerHost entry = host(id++, "web", "10.0.0.6");
            entry.protocol = QString::fromLatin1(protocol);
            if (coloured) entry.color = QStringLiteral("#ff0000");
            rows.push_back(new HostResultItem(entry, QString(), &list));
            column->addWidget(rows.back());
        }
    }
    list.resize(420, 600);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QApplication::processEvents();
    // The first row, ssh with a dot, is the measure for the rest. A badge's geometry is relative
    // to its own row, so it can be compared from row to row.
    const auto* first = rows.front()->findChild<QLabel*>(QStringLiteral("protocolBadge"));
    ASSERT_NE(first, nullptr);
    for (HostResultItem* row : rows) {
        const auto* badge = row->findChild<QLabel*>(QStringLiteral("protocolBadge"));
        ASSERT_NE(badge, nullptr);
        SCOPED_TRACE(badge->text().toStdString() + (row->color_dot() ? " with a dot" : " without a dot"));
        EXPECT_EQ(badge->geometry(), first->geometry());
        EXPECT_EQ(row->title()->x(), rows.front()->title()->x());
        // Equal widths alone could still cut "telnet" or "serial", so each text has to fit as
        // well.
        EXPECT_GE(badge->contentsRect().width(), badge->fontMetrics().horizontalAdvance(badge->text()));
    }
}

class PickerPopup : public ::testing::Test {
protected:
    // The owner must be on screen before the picker opens, because the picker is placed relative
    // to it. A failed ASSERT in here keeps the test body from running.
    void SetUp() override {
        owner.resize(1000, 800);
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
        // With the empty search, the use counts put alpha (id 11) on row 0 and beta (id 12) on row
        // 1.
        picker.set_hosts({host(11, "alpha", "10.0.0.1", 5), host(12, "beta", "10.0.0.2", 1)});
        picker.show_picker();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
    }
    QWidget owner;
    // Declared after owner and so destroyed before it, which takes it off its parent; in the other
    // order the parent would delete a member.
    SplitPickerDialog picker{&owner};
};

TEST_F(PickerPopup, PlacedOverTheParentWithTheSearchFocused) {
    // Centred across, (1000 - 520) / 2 = 240, and a third of the spare height down, (800 - 420) /
    // 3 = 126, which is above the minimum of 60.
    const QPoint expected = owner.mapToGlobal(QPoint(0, 0)) + QPoint((1000 - 520) / 2, std::max(60, (800 - 420) / 3));
    EXPECT_EQ(picker.pos(), expected);
    EXPECT_EQ(picker.size(), QSize(520, 420));
    EXPECT_TRUE(picker.search_field()->hasFocus());
    EXPECT_EQ(picker.result_list()->count(), 2);
    EXPECT_EQ(picker.result_list()->currentRow(), 0);
}

TEST_F(PickerPopup, TabSwitchesOrientationAndKeepsTheSearch) {
    QTest::keyClicks(picker.search_field(), QStringLiteral("be"));
    EXPECT_EQ(picker.orientation(), QStringLiteral("vertical"));
    // Tab would normally move the focus on; here it flips the orientation, so the focus and the
    // typed text have to survive it.
    QTest::keyClick(picker.search_field(), Qt::Key_Tab);
    EXPECT_EQ(picker.orientation(), QStringLiteral("horizontal"));
    EXPECT_TRUE(picker.horizontal_button()->is_selected());
    EXPECT_FALSE(picker.vertical_button()->is_selected());
    QTest::keyClick(picker.search_field(), Qt::Key_Tab);
    EXPECT_EQ(picker.orientation(), QStringLiteral("vertical"));
    EXPECT_EQ(picker.search_field()->text(), QStringLiteral("be"));
    EXPECT_TRUE(picker.search_field()->hasFocus());
    QTest::mouseClick(picker.horizontal_button(), Qt::LeftButton);
    EXPECT_EQ(picker.orientation(), QStringLiteral("horizontal"));
}

TEST_F(PickerPopup, DownThenReturnPicksOnceWithTheOrientation) {
    QSignalSpy picked(&picker, &SplitPickerDialog::host_picked);
    QSignalSpy dismissed(&picker, &SplitPickerDialog::dismissed);
    picker.set_orientation(QStringLiteral("horizontal"));
    QTest::keyClick(picker.search_field(), Qt::Key_Down);
    QTest::keyClick(picker.search_field(), Qt::Key_Down);  // stays on the last row
    QTest::keyClick(picker.search_field(), Qt::Key_Return);
    ASSERT_EQ(picked.count(), 1);
    EXPECT_EQ(picked.at(0).at(0).toInt(), 12);
    EXPECT_EQ(picked.at(0).at(1).toString(), QStringLiteral("horizontal"));
    // A pick hides the picker too, so hiding alone cannot be what counts as a dismissal.
    EXPECT_FALSE(picker.isVisible());
    EXPECT_EQ(dismissed.count(), 0) << "a pick is no dismissal";
}

TEST_F(PickerPopup, NoMatchThenReturnDoesNothingAndEscapeCloses) {
    QSignalSpy picked(&picker, &SplitPickerDialog::host_picked);
    QSignalSpy closed(&picker, &SplitPickerDialog::closed);
    QSignalSpy dismissed(&picker, &SplitPickerDialog::dismissed);
    QTest::keyClicks(picker.search_field(), QStringLiteral("zzz"));
    EXPECT_EQ(picker.result_list()->count(), 0);
    QTest::keyClick(picker.search_field(), Qt::Key_Return);
    EXPECT_EQ(picked.count(), 0);
    EXPECT_TRUE(picker.isVisible());
    QTest::keyClick(picker.search_field(), Qt::Key_Escape);
    EXPECT_FALSE(picker.isVisible());
    // Escape emits both signals, each just once, although it also hides the picker.
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(dismissed.count(), 1);
}

TEST_F(PickerPopup, HiddenWithoutAPickIsADismissal) {
    QSignalSpy closed(&picker, &SplitPickerDialog::closed);
    QSignalSpy dismissed(&picker, &SplitPickerDialog::dismissed);
    picker.hide();  // what a click outside a pop-up does
    // Plain hiding emits dismissed but not closed, so code that must hear of this ending too has
    // to listen to dismissed.
    EXPECT_EQ(closed.count(), 0);
    EXPECT_EQ(dismissed.count(), 1);
}

}  // namespace
