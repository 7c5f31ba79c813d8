/*
 * Drives the remote pane through its table, by double-click signals and key presses, against a
 * real session in the fixture's folder. Each test lists the folder with navigate first, because
 * rows are then found by name in the model. A recorder takes the place of open_editor, so opening
 * a file leaves its name in a list, while entering a folder is seen in the session's or the pane's
 * path.
 */
#include "ui/sftp/panes/file_browser.h"

#include "ui/sftp/editor/remote_text_editor.h"
#include "ui/sftp/panes/remote_file_model.h"
#include "ui/sftp/panes/sftp_table.h"
#include "ui/sftp/remote_session_suite.h"

#include <QTest>

#include <gtest/gtest.h>

namespace marivelt {
namespace {

using test::run_task;

class FileBrowserTest : public test::RemoteSessionSuite {
protected:
    // Gives -1 for a name that isn't listed, which also lets a wait poll until a new listing has
    // arrived.
    int row_of(const FileBrowser& browser, const QString& name) {
        for (int row = 0; row < browser.model()->rowCount(); ++row) {
            if (browser.model()->entry(row).name == name) return row;
        }
        return -1;
    }
};

// A double-click on a link to a folder enters the folder; one on a link to a file opens the editor.
TEST_F(FileBrowserTest, DoubleClickEntersALinkToAFolder) {
    test::run_remote(*connection, QStringLiteral("cd '%1' && mkdir -p target && touch target/inside && "
                                                 "echo text > file && ln -s target 'folder link' && "
                                                 "ln -s file 'file link'")
                                      .arg(base));
    FileBrowser browser(session, &window);
    ASSERT_EQ(run_task(browser.navigate()), QString());
    QStringList opened;
    browser.open_editor = [&opened](const FileEntry& entry) { opened << entry.name; };

    // The link to a file comes first: once the folder link is entered, neither link is in the
    // listing any more.
    emit browser.table()->doubleClicked(browser.model()->index(row_of(browser, "file link"), 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 20000));
    EXPECT_EQ(opened, QStringList{"file link"});

    emit browser.table()->doubleClicked(browser.model()->index(row_of(browser, "folder link"), 0));
    // The path expected is the target's own, not base + "/folder link".
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->cwd() == base + "/target"; }, 20000))
        << session->cwd().toStdString();
    // The session's folder can change before the pane shows its rows, so the listing gets a wait
    // of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return row_of(browser, "inside") == 0; }, 20000));
    EXPECT_EQ(opened, QStringList{"file link"});
}

// Return opens the current row as a double-click does; Backspace goes to the parent folder.
TEST_F(FileBrowserTest, ReturnOpensAndBackspaceGoesUp) {
    ASSERT_EQ(run_task(session->mkdir(base + "/inner")), QString());
    put("file", "x");
    FileBrowser browser(session, &window);
    ASSERT_EQ(run_task(browser.navigate()), QString());
    QStringList opened;
    browser.open_editor = [&opened](const FileEntry& entry) { opened << entry.name; };

    browser.table()->setCurrentIndex(browser.model()->index(row_of(browser, "file"), 0));
    QTest::keyClick(browser.table(), Qt::Key_Return);
    // Checked without a wait, unlike the link above: a plain file has to reach open_editor within
    // the key press.
    EXPECT_EQ(opened, QStringList{"file"});

    browser.table()->setCurrentIndex(browser.model()->index(row_of(browser, "inner"), 0));
    QTest::keyClick(browser.table(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.path_line_text() == base + "/inner"; }, 20000));
    QTest::keyClick(browser.table(), Qt::Key_Backspace);
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.path_line_text() == base; }, 20000));
    // By name alone "file" would come before "inner"; row 0 shows that the parent is listed again,
    // folders first.
    EXPECT_EQ(row_of(browser, "inner"), 0);
}

}  // namespace
}  // namespace marivelt
