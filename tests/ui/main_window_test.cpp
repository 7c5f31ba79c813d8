/*
 * Drives the main window through closing, quitting, page replacement, the full-screen hint bar and
 * appearance settings without needing a desktop. A subclass scripts the tray's availability and
 * the user's answer, and counts requests to leave the event loop instead of obeying them. The
 * fixture supplies a fresh configuration and window, but each test hands the configuration over
 * itself, because running without one is also a tested case. Quitting is asynchronous, so tests
 * check the immediate state first and then wait for the count. Palette, style sheet and font
 * belong to the whole process, so tests that change them put them back.
 */
#include "ui/main_window.h"

#include "base/config.h"
#include "base/constants.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/theme_manager.h"
#include "ui/top_bar.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>

using namespace marivelt;
using namespace std::chrono_literals;

namespace {

// The close flow without a desktop: tray availability and the user's answer are given.
class ScriptedWindow : public MainWindow {
public:
    bool tray_available = true;
    QuitAnswer answer;
    // Counts the questions asked, so a test can tell a close that skipped the question from one
    // that was answered.
    int questions = 0;
    int quits = 0;

    using MainWindow::follow_color_scheme;

protected:
    bool system_tray_available() const override { return tray_available; }
    QuitAnswer ask_quit_confirmation() override {
        ++questions;
        return answer;
    }
    // Counting leaves the test's own event loop running, which the later waits depend on, and
    // makes a repeated quit visible as 2.
    void quit_event_loop() override { ++quits; }
};

// This is not a PortForwardPage. Q_OBJECT and the slot section put refresh() in the meta-object,
// where it can be called by name; having the macro in a .cpp file is why the .moc is included at
// the end.
class RefreshCountingPage : public QWidget {
    Q_OBJECT
public:
    int refreshes = 0;
public Q_SLOTS:
    void refresh() { ++refreshes; }
};

// Members are destroyed in reverse order: the window goes first, while the configuration it reads
// and writes still exists, and the directory goes last.
struct WindowFixture : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<ScriptedWindow> window;

    void SetUp() override {
        // Nothing creates missing_defaults.json in the new temporary directory, so the tests do
        // not depend on a defaults file.
        config = std::make_unique<ConfigManager>(dir.filePath("data"), dir.filePath("missing_defaults.json"));
        window = std::make_unique<ScriptedWindow>();
    }

    // Opens a second manager on the same directory, so it sees what has reached the disk and not
    // what `config` merely holds in memory.
    ConfigManager reread() const { return ConfigManager(dir.filePath("data"), dir.filePath("missing_defaults.json")); }

    // Returns as soon as the count is reached; 10 seconds is just the upper limit. Because of the
    // >=, a test that needs exactly one quit must compare the count itself afterwards.
    bool wait_for_quit(int expected = 1) {
        return QTest::qWaitFor([&] { return window->quits >= expected; }, 10000);
    }
};

// One row of the close table: the fields up to `yes` set the scene, the rest are the expected
// outcome. `confirm_after` is the question setting after the close and is compared only when the
// row has a configuration.
struct CloseCase {
    const char* name;
    bool have_config;
    bool close_to_tray;
    bool tray_available;
    bool confirm;
    bool ticked;
    bool yes;
    // what happens
    bool asked;
    bool hidden_to_tray;
    bool quits;
    bool confirm_after;
};

class CloseFlowTable : public WindowFixture, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseFlowTable, CloseEventFollowsSettingsAndAnswer) {
    const CloseCase& c = GetParam();
    if (c.have_config) {
        config->set("general.close_to_tray", c.close_to_tray);
        config->set("general.confirm_close_app", c.confirm);
        // Rows in which the close changes nothing still compare the file: NoConfirmQuits expects
        // false on disk although no box was ticked, so the starting values have to be there first.
        config->save();
        // Must come before set_config(), which already makes the tray icon when close_to_tray is
        // on.
        window->tray_available = c.tray_available;
        window->set_config(*config);
    }
    // The answer takes `yes` first and the tick second, the reverse of their order in CloseCase.
    window->answer = {c.yes, c.ticked};
    window->show();

    window->close();

    EXPECT_EQ(window->questions, c.asked ? 1 : 0);
    // In this table an icon exists just in the row that hides to the tray; with the setting off or
    // no tray available there must be none.
    EXPECT_EQ(window->tray_icon() != nullptr, c.hidden_to_tray);
    EXPECT_EQ(window->is_quitting(), c.quits);
    // The window stays on screen only when the close was refused. AnswerNoStays gives !false &&
    // !false, so visible; ToTray and the quitting rows each have one true flag, so hidden.
    EXPECT_EQ(window->isVisible(), !c.hidden_to_tray && !c.quits);
    if (c.quits) {
        EXPECT_TRUE(wait_for_quit());
    } else {
        // A quit would arrive through the event loop, so the loop runs briefly before the count is
        // taken as final.
        QTest::qWait(20);
        EXPECT_EQ(window->quits, 0);
    }
    if (c.have_config) {
        EXPECT_EQ(config->get_bool("general.confirm_close_app", true), c.confirm_after);
        // Reading the file again shows that a ticked box is stored during the close itself, not
        // left for a later save.
        EXPECT_EQ(reread().get_bool("general.confirm_close_app", true), c.confirm_after) << "saved at once";
    }
}

// The tick and the answer are independent: TickedNoStaysAndStops keeps the window open yet turns
// confirm_after to false, while YesQuits leaves it true. The name generator feeds test names, so
// row names must be unique and use only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloseFlowTable,
    ::testing::Values(
        //        name                         cfg   tray   avail  conf   tick   yes    asked  totray quits  conf_after
        CloseCase{"ToTray", true, true, true, true, false, false, false, true, false, true},
        CloseCase{"ToTrayButNoTrayAsks", true, true, false, true, false, false, true, false, false, true},
        CloseCase{"ToTrayButNoTrayQuits", true, true, false, false, false, false, false, false, true, false},
        CloseCase{"NoConfirmQuits", true, false, true, false, false, false, false, false, true, false},
        CloseCase{"AnswerNoStays", true, false, true, true, false, false, true, false, false, true},
        CloseCase{"TickedNoStaysAndStops", true, false, true, true, true, false, true, false, false, false},
        CloseCase{"TickedYesQuitsAndStops", true, false, true, true, true, true, true, false, true, false},
        CloseCase{"YesQuits", true, false, true, true, false, true, true, false, true, true},
        CloseCase{"NoConfigAsksAndQuits", false, false, true, true, true, true, true, false, true, true}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

TEST_F(WindowFixture, AfterTickedBoxTheNextCloseQuitsWithoutAsking) {
    window->set_config(*config);
    window->show();
    // Answers No with the box ticked: the first close is refused but switches the question off, so
    // the second goes straight to quitting and the count stays at 1.
    window->answer = {false, true};
    window->close();
    ASSERT_TRUE(window->isVisible());
    window->close();
    EXPECT_EQ(window->questions, 1);
    EXPECT_TRUE(wait_for_quit());
}

TEST_F(WindowFixture, TraySwitchedOffDuringRunIsDroppedBeforeTheQuestion) {
    config->set("general.close_to_tray", true);
    window->set_config(*config);
    ASSERT_NE(window->tray_icon(), nullptr) << "made at start-up";
    window->show();
    // Changed in the shared configuration without another set_config(): the window has to read the
    // setting afresh when it closes. It then drops the icon it made earlier and asks, and the No
    // keeps it open.
    config->set("general.close_to_tray", false);
    window->answer = {false, false};
    window->close();
    EXPECT_EQ(window->tray_icon(), nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->quits, 0);
}

TEST_F(WindowFixture, TrayDoubleClickRestoresAndTrayQuitSkipsTheQuestion) {
    config->set("general.close_to_tray", true);
    window->set_config(*config);
    window->show();
    window->close();
    ASSERT_FALSE(window->isVisible());
    QSystemTrayIcon* tray = window->tray_icon();
    ASSERT_NE(tray, nullptr);

    // Emitting the signal by hand stands in for real clicks, which need a desktop tray. Trigger is
    // Qt's reason for a single click.
    Q_EMIT tray->activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(window->isVisible()) << "only a double click restores";
    Q_EMIT tray->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(window->isVisible());

    QList<QAction*> actions = tray->contextMenu()->actions();
    // The separator counts as an action, hence three. The check also has to stop the test here,
    // since the lines below index the list.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Show Marivelt"));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Quit"));
    actions[2]->trigger();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(wait_for_quit());
    // The question setting was never switched off, so a count of 0 means that the tray's Quit
    // bypasses it.
    EXPECT_EQ(window->questions, 0);
}

TEST_F(WindowFixture, QuitAwaitsCleanupOnceAndNothingBringsTheWindowBack) {
    int cleanups = 0;
    bool cleanup_done = false;
    window->set_cleanup_callback([&]() -> QCoro::Task<> {
        ++cleanups;
        // The pause suspends the clean-up, so quit_application() returns while it is still pending
        // and the calls below fall into that gap.
        co_await QCoro::sleepFor(50ms);
        cleanup_done = true;
    });
    window->show();
    window->quit_application();
    // The window disappears at once, before the clean-up has finished, although the event loop is
    // left only afterwards.
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->quits, 0) << "quits only after the clean-up";

    // A second quit, a second start's raise and the tray's Show while the clean-up runs.
    window->quit_application();
    window->restore_window();
    window->show();
    window->close();
    EXPECT_FALSE(window->isVisible());

    ASSERT_TRUE(wait_for_quit());
    EXPECT_TRUE(cleanup_done);
    // The wait above ends at the first quit; this extra time lets a second one, caused by the
    // repeated calls, show up in the counts.
    QTest::qWait(20);
    EXPECT_EQ(cleanups, 1);
    EXPECT_EQ(window->quits, 1);
}

TEST_F(WindowFixture, RestoreBringsAMinimisedWindowBack) {
    window->showMinimized();
    window->restore_window();
    // Qt also reports a minimised window as visible, so it is the next check that proves the
    // restore.
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
}

TEST_F(WindowFixture, FailingCleanupStillQuits) {
    window->set_cleanup_callback([]() -> QCoro::Task<> {
        // Suspending first makes the exception surface while the task is awaited, after the
        // callback has already returned.
        co_await QCoro::sleepFor(1ms);
        throw std::runtime_error("tunnel engine refused to stop");
    });
    window->quit_application();
    EXPECT_TRUE(wait_for_quit());
}

TEST_F(WindowFixture, CleanupThatThrowsBeforeReturningATaskStillQuits) {
    // Without a co_await or co_return this lambda is an ordinary function, so the exception leaves
    // the call itself and no task ever exists. That needs handling separate from a task that
    // fails.
    window->set_cleanup_callback([]() -> QCoro::Task<> { throw std::runtime_error("no task"); });
    window->quit_application();
    EXPECT_TRUE(wait_for_quit());
}

TEST_F(WindowFixture, CleanupReturningNothingIsCalledThenQuits) {
    int calls = 0;
    window->set_cleanup_callback([&] { ++calls; });
    window->quit_application();
    // No waiting before this check: a plain callback runs inside quit_application(), and only the
    // quit itself is waited for.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(wait_for_quit());
}

TEST_F(WindowFixture, QuitWithoutCleanupQuits) {
    window->quit_application();
    EXPECT_TRUE(wait_for_quit());
}

TEST_F(WindowFixture, RealQuestionBoxHasTitleTextDefaultNoAndCheckBox) {
    // The real box instead of the scripted answer.
    MainWindow real;
    real.set_config(*config);
    real.show();
    bool seen = false;
    // Must be queued before close(), which blocks in the modal box. The timer fires in the box's
    // nested event loop and answers it from there.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A failed ASSERT leaves just this lambda, so `seen` tells the test body whether the box
        // was really found.
        ASSERT_NE(box, nullptr);
        seen = true;
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Exit Marivelt"));
        EXPECT_EQ(box->text(), QStringLiteral("Are you sure you want to quit?"));
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        ASSERT_NE(box->checkBox(), nullptr);
        EXPECT_EQ(box->checkBox()->text(), QStringLiteral("Don't ask again"));
        EXPECT_FALSE(box->checkBox()->isChecked());
        // Ticks the box but answers No, so the window must stay while the setting is still written
        // to disk.
        box->checkBox()->setChecked(true);
        box->button(QMessageBox::No)->click();
    });
    real.close();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(real.isVisible());
    EXPECT_FALSE(reread().get_bool("general.confirm_close_app", true));
}

TEST_F(WindowFixture, SlotsHoldPlaceholdersUntilReplaced) {
    const char* texts[] = {"Vault — coming in Stage 4", "Connections — coming in Stage 6", "SFTP — coming in Stage 7",
                           "Port Forwarding — coming in Stage 8"};
    // The loop uses the index both for the page and for its text, so the order of the stack is
    // checked along with the wording.
    ASSERT_EQ(window->page_stack()->count(), 4);
    for (int i = 0; i < 4; ++i) {
        auto* label = window->page(i)->findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(texts[i]));
    }
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Marivelt v2.9.876"));
    // The minimum gives way to a screen smaller than it (the offscreen one is 800 × 600).
    const QSize available = window->screen()->availableSize();
    // boundedTo() takes the smaller value of each dimension: 960 × 560 on an 800 × 600 screen
    // gives a minimum of 800 × 560.
    EXPECT_EQ(window->minimumSize(), QSize(960, 560).boundedTo(available));
    EXPECT_EQ(window->size(), QSize(1280, 800));
}

TEST_F(WindowFixture, ReplacingAPageKeepsTheTopBarsPageOnScreen) {
    // SFTP comes after the Vault in the stack, so swapping the Vault page can shift the indexes
    // under the page being shown.
    window->top_bar()->navigate_to(TopBar::PAGE_SFTP);
    auto* vault = new QWidget;
    auto* sftp = new QWidget;
    // A QPointer becomes null when its object is deleted, so it can be tested safely after the
    // page is gone.
    QPointer<QWidget> old_vault = window->page(TopBar::PAGE_VAULT);
    window->set_vault_page(vault);
    EXPECT_EQ(window->page_stack()->currentIndex(), TopBar::PAGE_SFTP);
    window->set_sftp_page(sftp);
    EXPECT_EQ(window->page_stack()->currentWidget(), sftp);
    EXPECT_EQ(window->page_stack()->indexOf(vault), TopBar::PAGE_VAULT);
    // Objects given to deleteLater() normally wait for the event loop; this delivers their
    // deletion now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old_vault.isNull()) << "the placeholder is deleted";
}

TEST_F(WindowFixture, EveryNavigationToPortForwardingRefreshesIt) {
    auto* page = new RefreshCountingPage;
    window->set_port_forward_page(page);
    window->top_bar()->navigate_to(TopBar::PAGE_PORT_FORWARD);
    // Navigating to the page already shown must still refresh it, so the two calls count 2, unlike
    // the button click below.
    window->top_bar()->navigate_to(TopBar::PAGE_PORT_FORWARD);
    EXPECT_EQ(page->refreshes, 2);
    EXPECT_EQ(window->page_stack()->currentWidget(), page);
    window->top_bar()->page_button(TopBar::PAGE_PORT_FORWARD)->click();
    EXPECT_EQ(page->refreshes, 2) << "a click on the page shown does nothing";
}

TEST_F(WindowFixture, HintBarExitEmitsToggleOnly) {
    QSignalSpy toggled(window.get(), &MainWindow::fullscreen_toggled);
    window->show();
    window->set_fullscreen_bar_visible(true);
    auto* exit_button = window->fullscreen_bar()->findChild<QPushButton*>();
    ASSERT_NE(exit_button, nullptr);
    EXPECT_EQ(exit_button->text(), QStringLiteral("Exit"));
    exit_button->click();
    EXPECT_EQ(toggled.count(), 1);
    // The button only reports the wish: the bar stays until set_fullscreen_bar_visible(false) is
    // called.
    EXPECT_TRUE(window->fullscreen_bar()->isVisible());
}

TEST_F(WindowFixture, HintBarFadesAfterItsTimerAndHidesAtOnceWhenAsked) {
    window->show();
    QWidget* bar = window->fullscreen_bar();
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(bar->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    auto* timer = window->findChild<QTimer*>(QStringLiteral("fullscreen_hint_timer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 5000);
    EXPECT_TRUE(timer->isSingleShot());
    EXPECT_FALSE(bar->isVisible());

    timer->setInterval(30);  // keep the test short; the fade itself runs its full 600 ms
    window->set_fullscreen_bar_visible(true);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_DOUBLE_EQ(effect->opacity(), 1.0);
    // Waiting for an opacity below 0.9 catches the bar with the fade begun, so the hide that
    // follows has to interrupt it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return effect->opacity() < 0.9; }, 10000)) << "fading";
    window->set_fullscreen_bar_visible(false);
    EXPECT_FALSE(bar->isVisible()) << "hidden at once in the middle of the fade";
    window->set_fullscreen_bar_visible(true);
    EXPECT_TRUE(bar->isVisible());
    // An interrupted fade must not leave its partial opacity behind for the next showing.
    EXPECT_DOUBLE_EQ(effect->opacity(), 1.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar->isVisible(); }, 10000)) << "hidden at the end of the fade";
}

TEST_F(WindowFixture, OpacitySettingIsClamped) {
    // The setting is a percentage held between 50 and 100: 30 rises to 0.5, 150 drops to 1.0 and
    // 75 passes as 0.75. Only the first element names the pair type; the other braces take it
    // over.
    for (auto [setting, expected] : {std::pair{30, 0.5}, {150, 1.0}, {75, 0.75}}) {
        config->set("appearance.opacity", setting);
        window->apply_appearance(*config);
        EXPECT_NEAR(window->windowOpacity(), expected, 0.01) << setting;
    }
}

TEST_F(WindowFixture, OnlyAChangeOfWhatTheStyleSheetIsMadeFromReappliesIt) {
    window->apply_appearance(*config);
    // The marker replaces the real style sheet after a first apply. If it survives the next apply,
    // the sheet was not set again; if it is gone, it was.
    qApp->setStyleSheet(QStringLiteral("/* marker */"));
    config->set("appearance.opacity", 60);
    window->apply_appearance(*config);
    EXPECT_NEAR(window->windowOpacity(), 0.6, 0.01);
    EXPECT_EQ(qApp->styleSheet(), "/* marker */") << "an opacity step restyled the whole application";

    // Changes pile up in the configuration, so each round differs from the one before by a single
    // key. The theme entry takes the opposite of what "auto" resolves to on this machine.
    for (const auto& [key, value] :
         {std::pair{"appearance.palette", Json("violet")},
          {"appearance.ui_font_size", Json(15)},
          {"appearance.ui_font", Json("System Default")},
          {"appearance.theme", Json(resolve_theme_setting("auto") == "light" ? "dark" : "light")}}) {
        qApp->setStyleSheet(QStringLiteral("/* marker */"));
        config->set(key, value);
        window->apply_appearance(*config);
        EXPECT_NE(qApp->styleSheet(), "/* marker */") << key;
    }
    // The palette and the style sheet outlive the window, so they are put back for the tests that
    // follow.
    Colors::apply_palette(QStringLiteral("amber"));
    qApp->setStyleSheet(QString());
}

// A settings file pulled from another device or edited by hand may hold any size: the
// interface is built only within what the Appearance page offers.
TEST_F(WindowFixture, AnInterfaceFontSizeOutsideThePagesRangeIsHeldToIt) {
    // Numbers are held to 10 to 20, so 500 becomes 20 and -3 becomes 10. Text is no size at all
    // and falls back to 13, and 15 is in range and kept.
    const std::pair<Json, int> cases[] = {{100000, 20}, {500, 20}, {-3, 10}, {0, 10}, {"big", 13}, {15, 15}};
    for (const auto& [stored, used] : cases) {
        config->set("appearance.ui_font_size", stored);
        window->apply_appearance(*config);
        EXPECT_EQ(InterfaceFont::size(), used) << stored.dump();
        EXPECT_EQ(qApp->font().pixelSize(), used) << stored.dump();
    }
    // The application font is shared by the whole process, so size 13 is applied again before
    // leaving.
    config->set("appearance.ui_font_size", 13);
    window->apply_appearance(*config);
    qApp->setStyleSheet(QString());
}

TEST_F(WindowFixture, ColorSchemeFlipReappliesOnlyUnderAuto) {
    // A copy, because Colors::ACCENT itself changes when another palette is applied.
    const QString amber_accent = Colors::ACCENT;
    config->set("appearance.palette", "azure");
    config->set("appearance.opacity", 80);
    config->set("appearance.theme", "dark");
    // Handing over the configuration does not apply its appearance: azure and 80 percent stay
    // pending, so a wrong reapply under the fixed theme would show in both checks below.
    window->set_config(*config);
    window->follow_color_scheme();
    EXPECT_EQ(Colors::ACCENT, amber_accent) << "a fixed theme ignores the system scheme";
    EXPECT_NEAR(window->windowOpacity(), 1.0, 0.01);

    config->set("appearance.theme", "auto");
    window->follow_color_scheme();
    // "auto" may resolve to light or dark depending on the machine, so either azure accent is
    // accepted.
    EXPECT_TRUE(Colors::ACCENT == QStringLiteral("#3b82f6") || Colors::ACCENT == QStringLiteral("#2563eb"))
        << Colors::ACCENT.toStdString();
    EXPECT_NEAR(window->windowOpacity(), 0.8, 0.01);
    EXPECT_TRUE(qApp->styleSheet().contains(Colors::BG_PRIMARY)) << "style sheet filled with the new palette";

    Colors::apply_palette(QStringLiteral("amber"));
    qApp->setStyleSheet(QString());
}

}  // namespace

#include "main_window_test.moc"
