/*
 * Pins down exact fuzzy-match scores, then the ranking and row text built on them, and finally
 * drives a real palette widget with simulated keys. The first groups call free functions on plain
 * values, so a changed scoring weight shows up there and may also alter the expected ranking
 * orders. The widget tests share a fixture that shows an owner window; each one fills the palette,
 * shows it and sends keys to its search field. Signal spies are attached before the key press they
 * observe, because they record only later emissions.
 */
#include "ui/command_palette.h"

#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

// A score of 0 means no match. An empty query scores 1, even against empty text, so it still
// counts as a match.
struct ScoreCase {
    const char* query;
    const char* text;
    int score;
};

class FuzzyScoreTable : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(FuzzyScoreTable, ScoresGreedySubsequence) {
    const ScoreCase& c = GetParam();
    EXPECT_EQ(fuzzy_score(QString::fromUtf8(c.query), QString::fromUtf8(c.text)), c.score)
        << c.query << " vs " << c.text;
}

// The totals fit 18 for a match on the first character, 15 for one right after the previous match,
// 13 at a later word start and 10 elsewhere. "10.0" gives 18 + 15 + 15 + 18 = 66, its last 0 being
// both adjacent and a word start. Matching is greedy: "db" takes the d of "prod", then the final
// b, for 10 + 10 = 20, although the closing "db" would score more.
INSTANTIATE_TEST_SUITE_P(Examples, FuzzyScoreTable,
                         ::testing::Values(ScoreCase{"ab", "able", 33}, ScoreCase{"ac", "a-c", 31},
                                           ScoreCase{"nh", "New Host", 31}, ScoreCase{"10.0", "10.0.0.5:22", 66},
                                           ScoreCase{"db", "my-prod-db", 20}, ScoreCase{"xyz", "able", 0},
                                           // case-insensitive both ways
                                           ScoreCase{"DB", "my-prod-db", 20}, ScoreCase{"ab", "ABLE", 33},
                                           ScoreCase{"", "anything", 1}, ScoreCase{"", "", 1}, ScoreCase{"a", "", 0},
                                           ScoreCase{"abc", "ab", 0},
                                           // word starts after an at sign, a slash and an underscore
                                           ScoreCase{"ub", "u@b", 31}, ScoreCase{"ub", "u/b", 31},
                                           ScoreCase{"ub", "u_b", 31}));

TEST(FuzzyScore, SeparatorsAreAParameter) {
    // "22" after the colon: a word start only when the colon is a separator.
    EXPECT_EQ(fuzzy_score("h2", "h:2"), 28);
    // The colon turns the 2 into a word start, raising its share from 10 to 13: 18 + 13 = 31.
    EXPECT_EQ(fuzzy_score("h2", "h:2", u" _-.@/:"), 31);
}

// The action stays unset, so tests that need one assign it afterwards.
PaletteItem item(const QString& title, const QString& subtitle = {}, const QString& category = {}) {
    PaletteItem entry;
    entry.title = title;
    entry.subtitle = subtitle;
    entry.category = category;
    return entry;
}

TEST(PaletteRanking, EmptyQueryListsFirstTwentyInListOrder) {
    QList<PaletteItem> items;
    for (int i = 0; i < 25; ++i) items << item(QStringLiteral("host%1").arg(i));
    const std::vector<int> order = rank_palette_items(items, QString());
    // Asserted rather than expected, since the loop below indexes 20 elements and would run past a
    // shorter result.
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST(PaletteRanking, SubtitleMatchIsHalvedAndSortsBelowBetterTitle) {
    QList<PaletteItem> items{item("zzz", "w b"), item("web-x"), item("w-b")};
    const std::vector<int> order = rank_palette_items(items, "wb");
    // w-b: 18 + 13 = 31; web-x: 18 + 10 = 28; zzz via subtitle: 31 / 2 = 15.
    ASSERT_EQ(order, (std::vector<int>{2, 1, 0}));
}

TEST(PaletteRanking, TitleWinsOverSubtitleEvenWhenSubtitleScoresHigher) {
    // The subtitle is consulted only when the title scores 0.
    QList<PaletteItem> items{item("a-x-b", "ab")};
    EXPECT_EQ(rank_palette_items(items, "ab"), std::vector<int>{0});
    // The title scores 18 + 13, as b follows a hyphen; the subtitle "ab" would reach 33 before
    // halving.
    EXPECT_EQ(fuzzy_score("ab", "a-x-b"), 31);
}

TEST(PaletteRanking, EqualScoresKeepListOrderAndMissesAreDropped) {
    QList<PaletteItem> items{item("beta"), item("other"), item("alpha"), item("abc"), item("beta")};
    // "beta" scores 18 (twice), "abc" 10, the others do not match.
    const std::vector<int> order = rank_palette_items(items, "b");
    // Results are indexes into the input list: the tied entries 0 and 4 keep their order, ahead of
    // the mid-word match at 3.
    EXPECT_EQ(order, (std::vector<int>{0, 4, 3}));
}

TEST(PaletteRowText, JoinsCategoryTitleAndSubtitle) {
    EXPECT_EQ(palette_row_text(item("web", "10.0.0.5:22", "Host")), QStringLiteral("[Host]  web  —  10.0.0.5:22"));
    EXPECT_EQ(palette_row_text(item("Settings", {}, "Action")), QStringLiteral("[Action]  Settings"));
    EXPECT_EQ(palette_row_text(item("plain")), QStringLiteral("plain"));
}

// The owner has a fixed size because the expected palette position is computed from it. GoogleTest
// builds a new fixture for each test, so no search text or selection carries over.
class CommandPaletteWidget : public ::testing::Test {
protected:
    void SetUp() override {
        owner.resize(1200, 900);
        owner.show();
        palette = new CommandPalette(&owner);
    }
    void TearDown() override { palette->hide(); }

    QWidget owner;
    CommandPalette* palette = nullptr;
};

TEST_F(CommandPaletteWidget, ShowsOverParentAndResetsSearch) {
    palette->set_items({item("alpha"), item("beta")});
    palette->show_palette();
    QTest::keyClicks(palette->search_field(), "bet");
    EXPECT_EQ(palette->result_list()->count(), 1);

    palette->hide();
    palette->show_palette();
    EXPECT_TRUE(palette->search_field()->text().isEmpty());
    EXPECT_EQ(palette->result_list()->count(), 2);
    EXPECT_EQ(palette->result_list()->currentRow(), 0);
    // Works out to an offset of (300, 166) inside the owner: half the spare width, and a third of
    // the spare height in integer division. The minimum of 80 does not apply at this size.
    const QPoint expected = owner.mapToGlobal(QPoint((1200 - 600) / 2, std::max(80, (900 - 400) / 3)));
    EXPECT_EQ(palette->pos(), expected);
}

TEST_F(CommandPaletteWidget, ArrowsMoveAndEnterRunsAction) {
    // Starts at -1 so that no action having run differs from either action's value.
    int ran = -1;
    PaletteItem first = item("first");
    first.action = [&] { ran = 0; };
    PaletteItem second = item("second");
    second.action = [&] { ran = 1; };
    palette->set_items({first, second});
    palette->show_palette();
    QSignalSpy activated(palette, &CommandPalette::item_activated);

    QTest::keyClick(palette->search_field(), Qt::Key_Down);
    EXPECT_EQ(palette->result_list()->currentRow(), 1);
    QTest::keyClick(palette->search_field(), Qt::Key_Return);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(palette->isVisible());
    // Must hold before the first emission is read below.
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).value<PaletteItem>().title, QStringLiteral("second"));
}

TEST_F(CommandPaletteWidget, EnterWithoutResultsKeepsPaletteOpen) {
    palette->set_items({item("alpha")});
    palette->show_palette();
    QSignalSpy activated(palette, &CommandPalette::item_activated);
    QTest::keyClicks(palette->search_field(), "zzz");
    // Confirms the list is empty first; otherwise Enter would be tested against a selectable row.
    ASSERT_EQ(palette->result_list()->count(), 0);
    QTest::keyClick(palette->search_field(), Qt::Key_Enter);
    EXPECT_TRUE(palette->isVisible());
    EXPECT_EQ(activated.count(), 0);
}

TEST_F(CommandPaletteWidget, EntryWithoutActionHidesAndEmits) {
    palette->set_items({item("no action")});
    palette->show_palette();
    QSignalSpy activated(palette, &CommandPalette::item_activated);
    QTest::keyClick(palette->search_field(), Qt::Key_Return);
    EXPECT_FALSE(palette->isVisible());
    EXPECT_EQ(activated.count(), 1);
}

TEST_F(CommandPaletteWidget, EscapeHidesAndEmitsClosed) {
    palette->set_items({item("alpha")});
    palette->show_palette();
    QSignalSpy closed(palette, &CommandPalette::closed);
    QTest::keyClick(palette->search_field(), Qt::Key_Escape);
    EXPECT_FALSE(palette->isVisible());
    EXPECT_EQ(closed.count(), 1);
}

}  // namespace
