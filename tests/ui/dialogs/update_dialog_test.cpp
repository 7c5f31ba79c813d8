/*
 * Checks the update dialog together with a real UpdateManager that downloads from a local test
 * server. A dialog takes a manifest and a manager, starts the download from its update button,
 * follows the manager's signals for progress and outcome, and then offers to install. Results
 * arrive through the event loop, so the tests pump it until a condition holds instead of checking
 * at once. The cases cover forced and optional dialogs, retry after a failed check, installing
 * with and without pkexec, and two dialogs sharing one manager.
 */
#include "ui/dialogs/update_dialog.h"

#include "core/updates/update_manager.h"
#include "support/recording_main_window.h"
#include "support/update_fixture.h"

#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

using namespace marivelt;
using namespace marivelt::test;

namespace {

// Points TMPDIR at a folder of its own, so that a test can list the download folders without
// meeting those of other programs. Dialogs keep working with the manager they were given, so a
// test that needs other options replaces the manager before it builds a dialog.
class UpdateDialogTest : public ::testing::Test, public UpdateFixture {
protected:
    void SetUp() override {
        tmp = dir.filePath("tmp");
        QDir().mkpath(tmp);
        saved_tmpdir = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.toLocal8Bit());
        // Made after TMPDIR is set, so the manager never works with the old folder.
        manager = make_manager();
    }
    void TearDown() override {
        // The manager goes first, while TMPDIR still names the test folder. Dialogs are locals of
        // the test body and are already gone.
        manager.reset();
        qputenv("TMPDIR", saved_tmpdir);
    }

    QString tmp;
    QByteArray saved_tmpdir;
    std::unique_ptr<UpdateManager> manager;
};

}  // namespace

TEST_F(UpdateDialogTest, AForcedDialogIgnoresEscapeCloseAndRejectButQuitQuits) {
    RecordingMainWindow window;
    window.show();
    // The third argument makes the update forced: the second button then reads "Quit" instead of
    // "Later".
    UpdateDialog dialog(manifest_for("/p/f.deb", "pkg"), *manager, true, &window);
    dialog.show();
    EXPECT_EQ(dialog.later_button()->text(), "Quit");
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);

    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.reject();
    // Sent by hand so that the flag can be read afterwards. A close event starts out accepted, so
    // the dialog has to ignore it actively.
    QCloseEvent close;
    QCoreApplication::sendEvent(&dialog, &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_TRUE(dialog.isVisible());

    dialog.later_button()->click();
    EXPECT_FALSE(dialog.isVisible());
    // Quit has to reach the main window once, with one cleanup, and not merely hide the dialog.
    ASSERT_TRUE(pump_until([&] { return window.quits == 1; }));
    EXPECT_EQ(window.cleanups, 1);
}

TEST_F(UpdateDialogTest, AnOptionalDialogClosesOnEscape) {
    UpdateDialog dialog(manifest_for("/p/o.deb", "pkg"), *manager);
    dialog.show();
    EXPECT_EQ(dialog.later_button()->text(), "Later");
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(UpdateDialogTest, ShowsNotesSizeAndProgressTexts) {
    // 3 * 1048576 / 2 is 1572864 bytes, shown as 1.5 MB because a megabyte here is 1048576 bytes.
    Json manifest = manifest_for("/p/s.deb", QByteArray(3 * 1048576 / 2, 's'));
    manifest["release_date"] = "2026-12-01";
    manifest["release_notes"] = "Faster";
    UpdateDialog dialog(manifest, *manager);
    EXPECT_EQ(dialog.findChild<QLabel*>("notes")->text(), "Release date: 2026-12-01\nFaster");
    EXPECT_EQ(dialog.findChild<QLabel*>("size")->text(), "Size: 1.5 MB");

    manifest.erase("release_date");
    manifest.erase("release_notes");
    manifest["downloads"].erase("deb");
    // Without notes, date or a deb entry the labels are not created at all, rather than left
    // empty.
    UpdateDialog bare(manifest, *manager);
    EXPECT_EQ(bare.findChild<QLabel*>("notes"), nullptr);
    EXPECT_EQ(bare.findChild<QLabel*>("size"), nullptr);

    const int untouched = dialog.progress_bar()->value();
    // A total of 0 means the size is unknown: the text gives only the amount received, 524288
    // bytes or 0.5 MB, and the bar keeps its value.
    Q_EMIT manager->download_progress(1048576 / 2, 0);
    EXPECT_EQ(dialog.status_label()->text(), "Downloading… 0.5 MB");
    EXPECT_EQ(dialog.progress_bar()->value(), untouched);
    Q_EMIT manager->download_progress(1048576, 3 * 1048576);
    EXPECT_EQ(dialog.status_label()->text(), "Downloading… 1.0 / 3.0 MB");
    // One third is 33.3 percent, cut to 33.
    EXPECT_EQ(dialog.progress_bar()->value(), 33);
}

TEST_F(UpdateDialogTest, RetryDownloadsIntoANewFolder) {
    const QByteArray package(200 * 1024, 'r');
    serve_package("/p/r.deb", package);
    Json wrong = manifest_for("/p/r.deb", package);
    // Has the length of a SHA-256 in hex but does not match the package, so the download itself
    // succeeds and the check after it fails, on the retry as well.
    wrong["downloads"]["deb"]["sha256"] = std::string(64, 'a');
    QStringList folders_seen;
    // Folders are noted while the download runs, because a failed one is removed and could not be
    // found afterwards. The signal comes repeatedly, hence the test for names already seen.
    QObject::connect(manager.get(), &UpdateManager::download_progress, [&] {
        const QStringList now = QDir(tmp).entryList({"marivelt_update_*"}, QDir::Dirs);
        for (const QString& name : now) {
            if (!folders_seen.contains(name)) folders_seen << name;
        }
    });
    UpdateDialog dialog(wrong, *manager);
    dialog.show();

    dialog.update_button()->click();
    EXPECT_FALSE(dialog.update_button()->isEnabled());
    EXPECT_FALSE(dialog.later_button()->isEnabled());
    ASSERT_TRUE(pump_until([&] { return dialog.update_button()->text() == "Retry"; }));
    EXPECT_TRUE(dialog.status_label()->text().startsWith("Error: Weryfikacja SHA256"));
    EXPECT_TRUE(dialog.progress_bar()->isHidden());
    EXPECT_TRUE(dialog.later_button()->isEnabled());

    dialog.update_button()->click();
    // Relies on the click replacing the first error text at once; if it were still there, the wait
    // could end before the second download.
    ASSERT_TRUE(pump_until([&] { return dialog.status_label()->text().startsWith("Error: "); }));
    // Two names prove that the retry did not reuse the first folder, and the empty listing after
    // it that neither was left behind.
    EXPECT_EQ(folders_seen.size(), 2);
    EXPECT_EQ(QDir(tmp).entryList({"marivelt_update_*"}, QDir::Dirs), QStringList());
}

TEST_F(UpdateDialogTest, WithoutPkexecTheManualLineQuotesThePath) {
    // A single quote cannot appear inside single quotes in a shell, so the text closes them, adds
    // an escaped quote and opens them again: it's becomes 'it'\''s'. The C++ literal doubles the
    // backslash.
    EXPECT_EQ(UpdateDialog::manual_install_text("/tmp/a b/it's.deb"),
              "Install manually: sudo dpkg -i '/tmp/a b/it'\\''s.deb'");

    UpdateManagerOptions custom = options();
    // Names a file that does not exist, so the manager finds no pkexec to start the installer
    // with.
    custom.pkexec_path = dir.filePath("absent-pkexec");
    manager = make_manager(custom);
    const QByteArray package(4096, 'q');
    // The apostrophe may be requested as it is or as %27, so the package is served under both
    // spellings.
    serve_package("/p/it's%20a.deb", package);
    serve_package("/p/it%27s%20a.deb", package);
    UpdateDialog dialog(manifest_for("/p/it's%20a.deb", package), *manager);
    dialog.show();
    dialog.update_button()->click();
    ASSERT_TRUE(pump_until([&] { return dialog.install_button()->isVisible(); }));
    EXPECT_EQ(dialog.status_label()->text(), "Download complete — ready to install.");
    EXPECT_TRUE(dialog.update_button()->isHidden());
    ASSERT_TRUE(dialog.package_path());
    // The file name is the decoded one, with a real space and apostrophe, which is what makes the
    // quoting matter.
    EXPECT_TRUE(dialog.package_path()->endsWith("/it's a.deb"));

    dialog.install_button()->click();
    ASSERT_TRUE(pump_until([&] { return dialog.status_label()->text().startsWith("Install manually"); }));
    EXPECT_EQ(dialog.status_label()->text(), UpdateDialog::manual_install_text(*dialog.package_path()));
    // The dialog stays open so that the user can read the command, and nothing has been started.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(spawned.isEmpty());
}

TEST_F(UpdateDialogTest, InstallStartsTheInstallerAndQuits) {
    RecordingMainWindow window;
    window.show();
    const QByteArray package(4096, 'i');
    serve_package("/p/i.deb", package);
    UpdateDialog dialog(manifest_for("/p/i.deb", package), *manager, true, &window);
    dialog.show();
    dialog.update_button()->click();
    ASSERT_TRUE(pump_until([&] { return dialog.install_button()->isVisible(); }));
    dialog.install_button()->click();
    ASSERT_TRUE(pump_until([&] { return window.quits == 1; }));
    ASSERT_EQ(spawned.size(), 1);
    // The installer command ends with the path of the downloaded package.
    EXPECT_EQ(spawned.at(0).last(), *dialog.package_path());
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(UpdateDialogTest, ASecondDialogFollowsTheFirstsDownload) {
    const QByteArray package(300 * 1024, 'd');
    HttpTestResponse slow;
    slow.body = package;
    // Pauses between the pieces stretch the transfer, so both dialogs follow a download that is
    // still under way.
    slow.piece_delay_ms = 10;
    server.route("GET", "/p/d.deb", slow);
    const Json manifest = manifest_for("/p/d.deb", package);
    UpdateDialog first(manifest, *manager);
    UpdateDialog second(manifest, *manager);
    first.show();
    second.show();

    first.update_button()->click();
    // The second click must join the running download instead of starting another, which the
    // single request and the equal paths confirm.
    second.update_button()->click();
    ASSERT_TRUE(pump_until([&] { return first.package_path() && second.package_path(); }));
    EXPECT_EQ(first.package_path(), second.package_path());
    EXPECT_TRUE(second.install_button()->isVisible());
    EXPECT_EQ(server.request_count("/p/d.deb"), 1);
}

TEST_F(UpdateDialogTest, TheBarStaysWithinItsRangeWhateverTheCounts) {
    // Multiplying this by 100 would overflow qint64, as would the 4000000000000000000 in the last
    // row, which still has to give exactly 50.
    constexpr qint64 LARGEST = std::numeric_limits<qint64>::max();
    const struct {
        qint64 done;
        qint64 total;
        int percent;
    } cases[] = {
        {29, 100, 29},
        {1, 3, 33},
        {100, 100, 100},
        {5, 0, 0},
        {200, 100, 100},
        {-5, 100, 0},
        {LARGEST, LARGEST, 100},
        {LARGEST, 1, 100},
        {std::int64_t{4000000000000000000}, std::int64_t{8000000000000000000}, 50},
    };
    // The result stays within 0 to 100: 200 of 100 gives 100, -5 of 100 gives 0, and a total of 0
    // gives 0 rather than a division by zero.
    for (const auto& c : cases) {
        EXPECT_EQ(UpdateDialog::progress_percent(c.done, c.total), c.percent) << c.done << " of " << c.total;
    }
}

TEST_F(UpdateDialogTest, LongReleaseNotesScrollAndLeaveTheButtonsInView) {
    Json manifest = manifest_for("/p/n.deb", "pkg");
    QStringList lines;
    // Sixty lines are meant to be more than the notes area can show at once.
    for (int i = 1; i <= 60; ++i) lines << QStringLiteral("Change number %1").arg(i);
    manifest["release_notes"] = lines.join('\n').toStdString();
    UpdateDialog dialog(manifest, *manager);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    auto* area = dialog.findChild<QScrollArea*>("notesArea");
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->widget(), dialog.findChild<QLabel*>("notes"));
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0) << "the notes do not fit, so they scroll";
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    const QLabel* notes = dialog.findChild<QLabel*>("notes");
    // The lowest pixel row of the label is height() - 1. It is mapped into the viewport after
    // scrolling to the end, so it lies inside only if the scroll range reaches the whole text.
    const QPoint last_line = notes->mapTo(area->viewport(), QPoint(0, notes->height() - 1));
    EXPECT_TRUE(area->viewport()->rect().contains(last_line)) << "the last line can be scrolled into view";
    // The casts give the list one element type, since a QLabel* and a button pointer would not
    // deduce to a common one.
    for (QWidget* shown :
         {static_cast<QWidget*>(dialog.findChild<QLabel*>("size")), static_cast<QWidget*>(dialog.later_button())}) {
        const QRect in_dialog(shown->mapTo(&dialog, QPoint(0, 0)), shown->size());
        EXPECT_TRUE(dialog.rect().contains(in_dialog)) << shown->objectName().toStdString();
    }
}
