/*
 * Exercises the local pane on a temporary folder that the tests fill with files, folders, links
 * and a FIFO. A test builds its files first, then opens a LocalBrowser there, acts through its
 * table or its methods, and compares the rows, the current path and the disk. Replies to dialogs
 * are set up before the call that asks, since the call goes on with the reply. Paths reached by
 * opening or going up are compared in canonical form, because the temporary folder may itself lie
 * behind a link.
 */
#include "ui/sftp/panes/local_browser.h"

#include "support/switched_looks.h"
#include "ui/sftp/panes/local_file_model.h"
#include "ui/sftp/panes/local_listing.h"
#include "ui/sftp/panes/sftp_table.h"
#include "ui/sftp/shown_toasts.h"
#include "ui/vault/vault_view_support.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/toast.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace marivelt {
namespace {

using namespace marivelt::testing;

// The toasts shown while it lives.
class LocalBrowserTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString& name) const { return dir.path() + "/" + name; }
    // Creates the file or replaces its contents. The default is a single byte, which the listing
    // shows as "1 B". A failed assertion in here leaves just this helper, not the test that called
    // it.
    static void touch(const QString& file, const QByteArray& data = "x") {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(data);
    }
    static QStringList shown_names(const LocalBrowser& browser) {
        QStringList names;
        for (int row = 0; row < browser.model()->rowCount(); ++row) names << browser.model()->entry(row).name;
        return names;
    }
    // Gives -1 when the name isn't listed, as for a hidden or deleted entry.
    static int row_of(const LocalBrowser& browser, const QString& name) {
        return static_cast<int>(shown_names(browser).indexOf(name));
    }
    void select(LocalBrowser& browser, const QString& name) { browser.table()->selectRow(row_of(browser, name)); }
    QTemporaryDir dir;
};

// A folder deep enough for a path of about 200 characters: the path line cuts it in its middle,
// keeps it whole in its tool tip, and never widens the pane, which stays as wide as it is given.
TEST_F(LocalBrowserTest, ALongPathIsCutInItsMiddleAndNeverWidensThePane) {
    QString deep = dir.path();
    while (deep.size() < 200) deep += QStringLiteral("/releases-of-the-project");
    ASSERT_TRUE(QDir().mkpath(deep));
    LocalBrowser browser(dir.path());
    // Measured while the path is still short, to be compared once the long one is shown.
    const int short_hint = browser.minimumSizeHint().width();
    browser.resize(480, 400);
    browser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));
    browser.navigate(deep);
    // Lets the pending layout and paint events run, since the cut depends on the width the label
    // really gets.
    QApplication::processEvents();

    auto* path_line = browser.findChild<ElidedLabel*>();
    ASSERT_NE(path_line, nullptr);
    EXPECT_EQ(path_line->full_text(), deep);
    EXPECT_EQ(path_line->toolTip(), deep);
    const QString shown = path_line->text();
    EXPECT_TRUE(shown.contains(QStringLiteral("…"))) << shown.toStdString();
    // Four characters kept at either end show that the cut fell in between, not at the start or
    // the end.
    EXPECT_TRUE(shown.startsWith(deep.left(4))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(deep.right(4))) << shown.toStdString();
    EXPECT_EQ(browser.minimumSizeHint().width(), short_hint);
    EXPECT_LE(browser.sizeHint().width(), 480 + 200) << "the pane asks for the path's width";
    EXPECT_EQ(browser.current_path(), deep);
}

// In byte order "B" would come before "a"; comparing in lower case puts "a" first. The folder "z"
// still leads both.
TEST_F(LocalBrowserTest, FoldersFirstThenNamesInLowerCaseAndHiddenOnRequest) {
    touch(path("B"));
    touch(path("a"));
    QDir(dir.path()).mkdir("z");
    QDir(dir.path()).mkdir(".dot");
    LocalBrowser browser(dir.path());
    EXPECT_EQ(shown_names(browser), (QStringList{"z", "a", "B"}));
    EXPECT_EQ(browser.model()->data(browser.model()->index(0, 0), Qt::DisplayRole).toString(), "z");
    // Folders and files differ by their picture, not by a sign in the name.
    const QIcon folder = browser.model()->data(browser.model()->index(0, 0), Qt::DecorationRole).value<QIcon>();
    const QIcon file = browser.model()->data(browser.model()->index(1, 0), Qt::DecorationRole).value<QIcon>();
    ASSERT_FALSE(folder.isNull());
    ASSERT_FALSE(file.isNull());
    // QIcon has no comparison of its own, so the drawn 16 pixel images are compared.
    EXPECT_NE(folder.pixmap(16).toImage(), file.pixmap(16).toImage());
    EXPECT_EQ(browser.model()->data(browser.model()->index(1, 1), Qt::DisplayRole).toString(), "1 B");
    EXPECT_EQ(browser.model()->data(browser.model()->index(0, 1), Qt::DisplayRole).toString(), "");
    browser.toggle_hidden();
    // Once shown, ".dot" takes its place among the folders, ahead of "z".
    EXPECT_EQ(shown_names(browser), (QStringList{".dot", "z", "a", "B"}));
}

// A link lists as what it leads to: one to a folder as a folder that opens, one to a file with
// the file's size, one to a FIFO as nothing to send; deleting a link keeps its target.
TEST_F(LocalBrowserTest, ALinkListsAndOpensAsItsTargetAndDeletingItKeepsTheTarget) {
    QDir(dir.path()).mkpath("target/inner");
    touch(path("target/inner/keep"));
    touch(path("data"), QByteArray(5000, 'd'));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
    // Links are made with absolute targets, and names go through encodeName because symlink takes
    // the bytes the file system uses.
    const auto link = [&](const char* target, const char* name) {
        ASSERT_EQ(::symlink(QFile::encodeName(path(target)).constData(), QFile::encodeName(path(name)).constData()), 0);
    };
    link("target", "link");
    link("data", "data-link");
    link("fifo", "fifo-link");
    link("nowhere", "dangling");
    struct Expected {
        const char* name;
        bool folder;
        qint64 size;
        bool special;
    };
    // A dangling link has no target to measure, so its size is that of the link itself: the byte
    // length of the whole absolute path stored in it, not of the word "nowhere".
    const Expected expected[] = {
        {"link", true, 0, false},
        {"data-link", false, 5000, false},
        {"fifo-link", false, 0, true},
        {"dangling", false, path("nowhere").toUtf8().size(), false},  // the link's own size
        {"fifo", false, 0, true},
    };
    // Reads the listing without a pane, to check the fields that the table shows only in part.
    const QList<LocalFileEntry> entries = LocalListing::list_dir(dir.path());
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        const auto found =
            std::find_if(entries.begin(), entries.end(), [&](const auto& x) { return x.name == e.name; });
        ASSERT_NE(found, entries.end());
        // Two separate answers: a link to a folder shows and opens as a folder, yet its is_dir
        // stays false.
        EXPECT_EQ(found->shows_as_folder(), e.folder);
        EXPECT_FALSE(found->is_dir) << "copies never descend into a link";
        EXPECT_EQ(found->size, e.size);
        EXPECT_EQ(found->is_special, e.special);
    }

    LocalBrowser browser(dir.path());
    EXPECT_EQ(shown_names(browser).mid(0, 2), (QStringList{"link", "target"})) << "folders first";
    EXPECT_EQ(browser.model()->data(browser.model()->index(row_of(browser, "link"), 1), Qt::DisplayRole).toString(),
              QString());
    // Opening a link to a file must not move the pane; this runs first, while both links are still
    // listed.
    emit browser.table()->doubleClicked(browser.model()->index(row_of(browser, "data-link"), 0));
    EXPECT_EQ(browser.current_path(), QFileInfo(dir.path()).canonicalFilePath());
    emit browser.table()->doubleClicked(browser.model()->index(row_of(browser, "link"), 0));
    // Entering through the link ends at the target's real path, not at a path with "link" in it.
    EXPECT_EQ(browser.current_path(), QFileInfo(path("target")).canonicalFilePath());
    EXPECT_EQ(shown_names(browser), QStringList{"inner"});

    // Back to the parent, as the pane now shows the target and "link" is no longer among its rows.
    browser.navigate(dir.path());
    select(browser, "link");
    answer_next_box(QMessageBox::Yes);
    browser.delete_entries(browser.selected_entries());
    // isSymLink looks at the link itself, while an existence check would follow it to the target.
    EXPECT_FALSE(QFileInfo(path("link")).isSymLink());
    // A file two levels down is still there, so the delete did not go through the link into the
    // folder.
    EXPECT_TRUE(QFile::exists(path("target/inner/keep")));
}

TEST_F(LocalBrowserTest, RenameOntoAnExistingNameIsRefused) {
    touch(path("one"), "1");
    touch(path("two"), "2");
    LocalBrowser browser(dir.path());
    // The spaces must be trimmed before the check for a taken name. Otherwise this would be a free
    // name, and "one" would be moved to it.
    answer_next_input(QStringLiteral("  two  "));
    browser.rename_entry(browser.model()->entry(row_of(browser, "one")));
    QFile two(path("two"));
    ASSERT_TRUE(two.open(QIODevice::ReadOnly));
    // Contents are read as well, since a rename that replaced "two" would leave a file of that
    // name holding "1".
    EXPECT_EQ(two.readAll(), "2");
    EXPECT_TRUE(QFile::exists(path("one")));

    answer_next_input(QStringLiteral("three"));
    browser.rename_entry(browser.model()->entry(row_of(browser, "one")));
    // The pane lists the new name without a refresh from the test.
    EXPECT_EQ(shown_names(browser), (QStringList{"three", "two"}));
}

TEST_F(LocalBrowserTest, NewFolderMakesMissingParentsAndBackspaceGoesUp) {
    LocalBrowser browser(dir.path());
    answer_next_input(QStringLiteral("x/y"));
    browser.new_folder();
    EXPECT_TRUE(QFileInfo(path("x/y")).isDir());
    browser.navigate(path("x"));
    QStringList changes;
    // Connected after the move into "x", so the list starts with the change that Backspace makes;
    // exactly one signal is expected for it.
    QObject::connect(&browser, &LocalBrowser::path_changed, [&](const QString& folder) { changes << folder; });
    QTest::keyClick(browser.table(), Qt::Key_Backspace);
    EXPECT_EQ(browser.current_path(), QFileInfo(dir.path()).canonicalFilePath());
    EXPECT_EQ(changes, QStringList{browser.current_path()});
    // The root has no parent, so Backspace there stays where it is.
    browser.navigate("/");
    QTest::keyClick(browser.table(), Qt::Key_Backspace);
    EXPECT_EQ(browser.current_path(), "/");
}

TEST_F(LocalBrowserTest, ReturnEntersTheCurrentFolder) {
    QDir(dir.path()).mkdir("inner");
    touch(path("file"));
    LocalBrowser browser(dir.path());
    browser.table()->setCurrentIndex(browser.model()->index(row_of(browser, "file"), 0));
    QTest::keyClick(browser.table(), Qt::Key_Return);
    // Return on a file leaves the pane in its folder; the same key on "inner" then enters it.
    EXPECT_EQ(browser.current_path(), QFileInfo(dir.path()).canonicalFilePath());
    browser.table()->setCurrentIndex(browser.model()->index(row_of(browser, "inner"), 0));
    QTest::keyClick(browser.table(), Qt::Key_Return);
    EXPECT_EQ(browser.current_path(), QFileInfo(path("inner")).canonicalFilePath());
}

// Upload belongs to the remote pane only; the local one has nothing to send it to.
TEST_F(LocalBrowserTest, ToolbarHasNoUploadButton) {
    LocalBrowser browser(dir.path());
    QStringList captions;
    for (const QPushButton* button : browser.findChildren<QPushButton*>()) captions << button->text();
    // Finding a button that must exist shows that the search reached the toolbar, so the missing
    // "Upload" isn't just an empty list.
    EXPECT_TRUE(captions.contains("New Folder"));
    EXPECT_FALSE(captions.contains("Upload"));
}

// Rows selected out of order come back once each, in the order they were selected.
TEST_F(LocalBrowserTest, SelectedEntriesAreEachRowOnceInSelectionOrder) {
    for (const char* name : {"a", "b", "c"}) touch(path(name));
    LocalBrowser browser(dir.path());
    auto* selection = browser.table()->selectionModel();
    // The Rows flag selects every cell of the row, so one row gives several selected indexes that
    // must come back as a single entry. Row 2 is picked before row 0, and the answer keeps that
    // order.
    selection->select(browser.model()->index(row_of(browser, "c"), 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(browser.model()->index(row_of(browser, "a"), 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QStringList names;
    for (const LocalFileEntry& entry : browser.selected_entries()) names << entry.name;
    EXPECT_EQ(names, (QStringList{"c", "a"}));
}

// Files arriving in the folder shown (downloads) re-list it without losing the user's place.
TEST_F(LocalBrowserTest, RefreshKeepsSelectionCurrentRowAndScrollByName) {
    // Numbers are padded to three digits, "file-000" to "file-199", so order by name is also order
    // by number.
    for (int i = 0; i < 200; ++i) touch(path(QStringLiteral("file-%1").arg(i, 3, 10, QChar('0'))));
    LocalBrowser browser(dir.path());
    browser.resize(600, 400);
    browser.show();
    SftpTable* table = browser.table();
    auto* selection = table->selectionModel();
    const auto rows = QItemSelectionModel::Select | QItemSelectionModel::Rows;
    for (const char* name : {"file-050", "file-120", "file-121"}) {
        selection->select(browser.model()->index(row_of(browser, name), 0), rows);
    }
    // NoUpdate moves the current row without touching the three selected ones.
    selection->setCurrentIndex(browser.model()->index(row_of(browser, "file-121"), 0), QItemSelectionModel::NoUpdate);
    table->scrollTo(browser.model()->index(row_of(browser, "file-100"), 0), QAbstractItemView::PositionAtTop);
    // rowAt(0) is the row at the top edge of the viewport. It is asserted here so that the same
    // check after the refresh starts from a known place.
    ASSERT_EQ(browser.model()->entry(table->rowAt(0)).name, "file-100");

    // New names sort before and among the old ones, and one selected file goes.
    for (int i = 0; i < 30; ++i) touch(path(QStringLiteral("aaa-%1").arg(i)));
    touch(path("file-120a"));
    ASSERT_TRUE(QFile::remove(path("file-050")));
    // Row numbers no longer fit: 30 names came in above and one went, so "file-100" moves from row
    // 100 to 129, and "file-121", with "file-120a" now before it, from 121 to 151. Selection,
    // current row and scroll must therefore follow the names.
    browser.refresh();

    QStringList selected;
    for (const LocalFileEntry& entry : browser.selected_entries()) selected << entry.name;
    // Sorted because the order in which the refresh selects the rows again is not part of what is
    // checked.
    selected.sort();
    EXPECT_EQ(selected, (QStringList{"file-120", "file-121"}));
    EXPECT_EQ(browser.model()->entry(table->currentIndex().row()).name, "file-121");
    EXPECT_EQ(browser.model()->entry(table->rowAt(0)).name, "file-100");

    // Another folder is another place: nothing stays selected there.
    QDir(dir.path()).mkdir("sub");
    // The same name as a row selected in the old folder, so a selection carried over by name would
    // show up here.
    touch(path("sub/file-120"));
    browser.navigate(path("sub"));
    EXPECT_TRUE(browser.selected_entries().isEmpty());
}

// A local name that is not valid UTF-8 lists, shows its bytes and is deleted as itself; a
// delete of what is gone already says so.
TEST_F(LocalBrowserTest, NameThatIsNotUtf8IsShownAndDeletedAsItself) {
    const QByteArray raw = QFile::encodeName(dir.path()) + "/caf\xe9";
    // Made with the system call because the raw bytes must reach the disk as they are, without
    // passing through a QString.
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    touch(path("caf\u00e9"));  // the same name spelt in UTF-8: another file
    LocalBrowser browser(dir.path());
    QStringList shown;
    for (int row = 0; row < browser.model()->rowCount(); ++row)
        shown << browser.model()->data(browser.model()->index(row, 0), Qt::DisplayRole).toString();
    EXPECT_EQ(shown, (QStringList{"caf\u00e9", "caf\\xE9"}));
    // Kept from before the delete, to ask later for the removal of a file that is gone.
    const LocalFileEntry latin = browser.model()->entry(1);

    test::ShownToasts toasts;
    browser.table()->selectRow(1);
    QString question;
    answer_next_box(QMessageBox::Yes, &question);
    browser.delete_entries(browser.selected_entries());
    EXPECT_EQ(question, "Delete file 'caf\\xE9'?");
    struct stat status {};
    // Asked with the raw bytes, so it tells the two files apart; lstat fails once this very name
    // is gone.
    EXPECT_NE(::lstat(raw.constData(), &status), 0);
    EXPECT_TRUE(QFile::exists(path("caf\u00e9")));
    EXPECT_TRUE(toasts.messages().isEmpty());

    answer_next_box(QMessageBox::Yes);
    // The entry is stale by now. The question is asked all the same, and the failure is reported
    // with the name as the pane shows it.
    browser.delete_entries({latin});
    EXPECT_EQ(toasts.messages(), QStringList{"Cannot delete 'caf\\xE9': it no longer exists"});
}

// Where a row's picture starts in the name column: the first pixel that stands out clearly
// from the row's own background at its left edge.
int content_start(const QImage& shot, const QRect& cell) {
    for (int x = cell.left() + 1; x < cell.right(); ++x) {
        for (int y = cell.top() + 2; y < cell.bottom() - 1; ++y) {
            // The background is sampled anew for each line of pixels, so the current row is
            // measured against its own colour.
            const int back = shot.pixelColor(cell.left() + 1, y).lightness();
            if (std::abs(shot.pixelColor(x, y).lightness() - back) > 60) return x - cell.left();
        }
    }
    return -1;
}

// The current row is drawn on a background of its own; its icon and name stay in line with
// the other rows', in both themes.
TEST_F(LocalBrowserTest, TheCurrentRowStartsWhereTheOthersDo) {
    for (const char* name : {"aaa.txt", "bbb.txt", "ccc.txt"}) touch(path(name));
    const LookRestore restore;
    for (const char* theme : {"dark", "light"}) {
        SCOPED_TRACE(theme);
        // The look is set before the pane is built, so each theme gets a fresh one.
        apply_look(QStringLiteral("amber"), QString::fromLatin1(theme));
        LocalBrowser browser(dir.path());
        browser.resize(600, 400);
        browser.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));
        SftpTable* table = browser.table();
        ASSERT_EQ(table->model()->rowCount(), 3);
        // The middle row is made current, which leaves a plain row on either side to compare with.
        table->setCurrentIndex(table->model()->index(1, 0));
        QApplication::processEvents();
        // The viewport is grabbed, not the whole table, because visualRect gives its rectangles in
        // viewport coordinates.
        const QImage shot = table->viewport()->grab().toImage();
        const int plain = content_start(shot, table->visualRect(table->model()->index(0, 0)));
        // Without this, three blank cells would each give -1 and pass as being in line.
        ASSERT_GT(plain, 0);
        EXPECT_EQ(content_start(shot, table->visualRect(table->model()->index(1, 0))), plain);
        EXPECT_EQ(content_start(shot, table->visualRect(table->model()->index(2, 0))), plain);
    }
}

}  // namespace
}  // namespace marivelt
