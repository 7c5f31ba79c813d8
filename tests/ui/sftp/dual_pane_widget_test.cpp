/*
 * Tests the two-pane file view against a live SFTP session, with a local folder on one side and a
 * remote one on the other. Keys, drops and direct calls go to a pane, and the results are read
 * from the file systems, the pane models, the toasts and the transfer requests. Copying with F5 or
 * by a drop ends in a transfer_requested signal that the fixture records without moving data,
 * while F6 really moves files. Message and input boxes block, so their answers are set up before
 * the key or call that opens them.
 */
#include "ui/sftp/dual_pane_widget.h"

#include "protocols/sftp/sftp_session.h"
#include "protocols/ssh/ssh_channel.h"
#include "protocols/ssh/ssh_test_support.h"
#include "protocols/ssh/ssh_transport.h"
#include "support/sftp_session_suite.h"
#include "ui/sftp/panes/file_browser.h"
#include "ui/sftp/panes/local_browser.h"
#include "ui/sftp/panes/local_file_model.h"
#include "ui/sftp/panes/remote_file_model.h"
#include "ui/sftp/panes/sftp_table.h"
#include "ui/sftp/sftp_texts.h"
#include "ui/sftp/shown_toasts.h"
#include "ui/vault/vault_view_support.h"
#include "ui/widgets/toast.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace marivelt {
namespace {

using test::run_task;

// The toasts shown while it lives.
template <typename Browser>
int row_of(const Browser& browser, const QString& name) {
    // Gives the first row with this name, or -1 when it is not listed. It works for both panes,
    // since it needs only their model's rowCount and entry.
    for (int row = 0; row < browser.model()->rowCount(); ++row) {
        if (browser.model()->entry(row).name == name) return row;
    }
    return -1;
}

// Replaces the selection with the named rows. A name that is not listed fails the test but returns
// from this helper alone, so the caller still goes on with a partial selection.
template <typename Browser>
void select_rows(Browser& browser, const QStringList& names) {
    browser.table()->clearSelection();
    for (const QString& name : names) {
        const int row = row_of(browser, name);
        ASSERT_GE(row, 0) << name.toStdString();
        browser.table()->selectionModel()->select(browser.model()->index(row, 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// Binds a Unix socket named `name` in `folder`; bound from inside it, as a socket's path is short.
bool make_socket(const QString& folder, const char* name) {
    // The current folder belongs to the whole process, so it is saved here and put back before
    // returning.
    const QString previous = QDir::currentPath();
    if (!QDir::setCurrent(folder)) return false;
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts out zeroed and one byte is held back, so the name stays terminated even
    // if it is cut short.
    std::strncpy(address.sun_path, name, sizeof(address.sun_path) - 1);
    const bool bound = socket >= 0 && ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    // Closing the descriptor does not remove the socket's entry in the folder, which is what the
    // test needs.
    if (socket >= 0) ::close(socket);
    QDir::setCurrent(previous);
    return bound;
}

// Adds the view and a log of its transfer requests to the session suite. Tests prepare files under
// `base` (remote) and `lbase` (local) first and then call make_pane, which lists what is there at
// that time.
class DualPaneTest : public test::SftpSessionSuite {
protected:
    void SetUp() override {
        SftpSessionSuite::SetUp();
        // A skip or a fatal failure in the base SetUp does not stop this one by itself, and the
        // session may then not be usable.
        if (IsSkipped() || HasFatalFailure()) return;
        // Puts the session in the test folder, so the remote pane opens there and recorded paths
        // can be cut by the length of `base`.
        ASSERT_EQ(run_value_cd(base), base);
    }
    void TearDown() override {
        // The view uses the session, so it has to go before the suite takes the session down.
        pane.reset();
        SftpSessionSuite::TearDown();
    }
    QString run_value_cd(const QString& path) { return test::run_value(session->cd(path)); }
    bool remote_exists(const QString& path) { return test::run_value(session->stat(path)).has_value(); }
    void make_pane() {
        pane = std::make_unique<DualPaneWidget>(session, "box", lbase);
        QObject::connect(pane.get(), &DualPaneWidget::transfer_requested,
                         [this](const QString& direction, const QString& local_path, const QString& remote_path) {
                             // Both roots are cut off, so /l/a going to /r/a is logged as "upload
                             // /a -> /a" when the roots are /l and /r. The local path stands first
                             // for downloads too.
                             requests << direction + " " + local_path.mid(lbase.size()) + " -> " +
                                             remote_path.mid(base.size());
                             // The folder a file goes into exists before its request.
                             const bool upload = direction == "upload";
                             // The parent is checked while the signal is being handled, because a
                             // later check could not tell whether the folder was made before or
                             // after the request.
                             const QString target = upload ? remote_path : local_path;
                             const QString parent = target.left(target.lastIndexOf('/'));
                             if (upload ? !remote_exists(parent) : !QFileInfo(parent).isDir())
                                 missing_parents << parent;
                         });
        // Waits for the first remote listing, so tests can select rows at once. An empty string
        // means that no error came back.
        ASSERT_EQ(run_task(pane->navigate_remote()), QString());
    }
    // Waits until no request came for a while: the tree walks have ended.
    void settle_requests(qsizetype expected) {
        // Reaching the expected count is not enough, as an extra request could still follow; the
        // fixed wait after this gives it time to appear in the log.
        ASSERT_TRUE(QTest::qWaitFor([&] { return requests.size() >= expected; }, 20000))
            << requests.join("\n").toStdString();
        QTest::qWait(300);
    }

    std::unique_ptr<DualPaneWidget> pane;
    QStringList requests;
    // Target folders that did not exist when their file was requested; empty when folders are made
    // first.
    QStringList missing_parents;
};

// A tree with a blank and non-ASCII names, a dotfile, an empty folder, a FIFO, a link to a
// folder and a link to a file: one request per file to read, folders made first, the FIFO and
// the link to a folder left alone.
const QStringList tree_requests = {"/src tree/zażółć/inner file", "/src tree/.dot", "/src tree/link to file"};

// The local tree holds one of each awkward kind of entry. The requests are compared as an ordered
// list, so an extra, missing or reordered one fails the test.
TEST_F(DualPaneTest, F5UploadsOneRequestPerFileWithFoldersMadeFirst) {
    const QString tree = lbase + "/src tree";
    QDir().mkpath(tree + "/empty");
    QDir().mkpath(tree + "/zażółć");
    // Opening for writing creates an empty file, and the temporary closes it at the end of the
    // statement.
    QFile(tree + "/.dot").open(QIODevice::WriteOnly);
    QFile(tree + "/zażółć/inner file").open(QIODevice::WriteOnly);
    // Opening a FIFO for reading can block until a writer comes, so a walk that treated it as a
    // file could hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(tree + "/fifo").constData(), 0600), 0);
    ASSERT_EQ(::symlink("/etc", QFile::encodeName(tree + "/link to etc").constData()), 0);
    // The link is relative and points inside the tree; it is to be sent under its own name, not
    // under its target's.
    ASSERT_EQ(::symlink("zażółć/inner file", QFile::encodeName(tree + "/link to file").constData()), 0);

    make_pane();
    select_rows(*pane->local_pane(), {"src tree"});
    QTest::keyClick(pane->local_pane()->table(), Qt::Key_F5);
    settle_requests(3);
    QStringList expected;
    for (const QString& path : tree_requests) expected << "upload " + path + " -> " + path;
    EXPECT_EQ(requests, expected);
    EXPECT_TRUE(missing_parents.isEmpty()) << missing_parents.join(", ").toStdString();
    // An empty folder produces no request, so the walk itself has to create it on the other side.
    EXPECT_TRUE(remote_exists(base + "/src tree/empty"));
}

TEST_F(DualPaneTest, F5DownloadsOneRequestPerFileWithFoldersMadeFirst) {
    // Builds the same tree as the upload test through a remote shell, so both directions can share
    // one list of expected paths.
    remote(QStringLiteral("cd '%1' && mkdir -p 'src tree/empty' 'src tree/zażółć' && cd 'src tree' && touch .dot "
                          "'zażółć/inner file' && mkfifo fifo && ln -s /etc 'link to etc' && "
                          "ln -s 'zażółć/inner file' 'link to file'")
               .arg(base));
    make_pane();
    FileBrowser* browser = pane->remote_pane();
    ASSERT_EQ(browser->model()->rowCount(), 1);
    select_rows(*browser, {"src tree"});
    QTest::keyClick(browser->table(), Qt::Key_F5);
    // The key press itself makes the remote pane the active one, and that decides the direction of
    // the copy.
    EXPECT_EQ(pane->active_pane(), "remote");
    settle_requests(3);
    QStringList expected;
    for (const QString& path : tree_requests) expected << "download " + path + " -> " + path;
    EXPECT_EQ(requests, expected);
    EXPECT_TRUE(missing_parents.isEmpty()) << missing_parents.join(", ").toStdString();
    EXPECT_TRUE(QFileInfo(lbase + "/src tree/empty").isDir());

    // Selected on their own, the links are treated alike: the file one is sent, the folder one is not.
    ASSERT_EQ(run_task(browser->navigate(QStringLiteral("src tree"))), QString());
    // Drops the requests of the first copy, so the count below starts from zero.
    requests.clear();
    select_rows(*browser, {"link to etc", "link to file", "fifo"});
    QTest::keyClick(browser->table(), Qt::Key_F5);
    settle_requests(1);
    // The remote pane is now inside "src tree" while the local one stayed at its root, so the two
    // paths differ here.
    EXPECT_EQ(requests, QStringList{"download /link to file -> /src tree/link to file"});
}

TEST_F(DualPaneTest, F6ToLocalRemovesMovedFolderWithItsSocketAndKeepsAnUnreadableFile) {
    // Three of the four entries can be moved; "c locked" has no read permission and must stay
    // behind without stopping "d", which comes after it.
    remote(QStringLiteral("cd '%1' && mkdir -p 'a dir/sub' && echo a > 'a dir/a' && echo b > 'a dir/sub/b' && "
                          "echo one > b && echo locked > 'c locked' && chmod 000 'c locked' && echo d > d")
               .arg(base));
    // A socket cannot be copied as a file, yet it must not keep its moved folder from being
    // removed. It is made through local calls, so the remote folder has to be on this machine's
    // file system.
    ASSERT_TRUE(make_socket(base + "/a dir", "sock"));
    make_pane();
    FileBrowser* browser = pane->remote_pane();
    select_rows(*browser, {"a dir", "b", "c locked", "d"});
    QString question;
    test::ShownToasts toasts;
    // Set up before the key press, which does not return until the question has been answered.
    marivelt::testing::answer_next_box(QMessageBox::Yes, &question);
    QTest::keyClick(browser->table(), Qt::Key_F6);
    // Four entries are selected: the first three are named and the rest are counted, giving "+1
    // more".
    EXPECT_EQ(question, "Move a dir, b, c locked (+1 more) to local and delete source?");
    // One row left means that the three movable entries are gone and the remote pane has been
    // listed again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->model()->rowCount() == 1; }, 30000));

    EXPECT_EQ(browser->model()->entry(0).name, "c locked");
    EXPECT_FALSE(QFile::exists(lbase + "/c locked"));
    const QStringList shown = toasts.messages();
    // One toast for four entries: the successful moves are silent, and so is the socket that was
    // dropped.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown.first().startsWith("Move failed for 'c locked': ")) << shown.first().toStdString();
    for (const char* moved : {"a dir/a", "a dir/sub/b", "b", "d"}) {
        EXPECT_TRUE(QFileInfo(lbase + "/" + moved).isFile()) << moved;
    }
    // The socket is neither copied nor kept, since its remote folder is gone as well.
    EXPECT_FALSE(QFileInfo::exists(lbase + "/a dir/sock"));
    EXPECT_FALSE(remote_exists(base + "/a dir"));
    // The local pane was listed again.
    EXPECT_GE(row_of(*pane->local_pane(), "a dir"), 0);
    remote(QStringLiteral("chmod 600 '%1/c locked'").arg(base));
}

// Of the four entries, x and z move. The folder "tree" stays because a link inside it was not
// copied, and y stays because a remote folder already has its name. One entry's failure must not
// stop those after it.
TEST_F(DualPaneTest, F6ToRemoteKeepsWhatFailedOrWasNotCopiedAndMovesTheRest) {
    const auto write = [](const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("data");
    };
    QDir().mkpath(lbase + "/tree");
    QDir().mkpath(lbase + "/target");
    write(lbase + "/tree/f");
    // The link points to a folder outside the tree; the walk neither follows nor copies it, so
    // deleting the tree would lose it.
    ASSERT_EQ(::symlink("../target", QFile::encodeName(lbase + "/tree/folder link").constData()), 0);
    write(lbase + "/x");
    write(lbase + "/y");
    write(lbase + "/z");
    ASSERT_EQ(run_task(session->mkdir(base + "/y")), QString());  // a file cannot replace it
    make_pane();
    LocalBrowser* browser = pane->local_pane();
    select_rows(*browser, {"tree", "x", "y", "z"});
    test::ShownToasts toasts;
    marivelt::testing::answer_next_box(QMessageBox::Yes);
    QTest::keyClick(browser->table(), Qt::Key_F6);
    // z is the last of the selected names, so its removal is taken as the sign that the move has
    // got past both failures.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(lbase + "/z"); }, 30000));
    // The four rows are tree, x, y and z; y is the folder made beforehand, and "target" was not
    // selected.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->remote_pane()->model()->rowCount() == 4; }, 10000));

    EXPECT_FALSE(QFile::exists(lbase + "/x"));
    EXPECT_TRUE(remote_exists(base + "/x"));
    EXPECT_TRUE(QFile::exists(lbase + "/y"));
    EXPECT_TRUE(remote_exists(base + "/tree/f"));
    EXPECT_FALSE(remote_exists(base + "/tree/folder link"));
    EXPECT_TRUE(QFileInfo(lbase + "/tree/folder link").isSymLink());
    // The file was copied, but its original stays too: a folder is deleted as a whole or not at
    // all.
    EXPECT_TRUE(QFile::exists(lbase + "/tree/f"));
    const QStringList shown = toasts.messages();
    ASSERT_EQ(shown.size(), 2) << shown.join("\n").toStdString();
    // The message names the entry that was left out, so the user can see why the source folder is
    // still there.
    EXPECT_EQ(shown[0], "Move failed for 'tree': left in place, not copied: " + lbase + "/tree/folder link");
    EXPECT_TRUE(shown[1].startsWith("Move failed for 'y': ")) << shown[1].toStdString();
    // A link to a folder selected on its own is skipped and kept.
    ASSERT_EQ(::symlink("target", QFile::encodeName(lbase + "/top link").constData()), 0);
    // The link was made after the pane was listed, so without a refresh select_rows would not find
    // it.
    browser->refresh();
    select_rows(*browser, {"top link"});
    marivelt::testing::answer_next_box(QMessageBox::Yes);
    QTest::keyClick(browser->table(), Qt::Key_F6);
    // Nothing is expected to change, so there is no condition to wait for and a fixed pause has to
    // do.
    QTest::qWait(300);
    EXPECT_TRUE(QFileInfo(lbase + "/top link").isSymLink());
    EXPECT_FALSE(remote_exists(base + "/top link"));
    // Still the two toasts from before: a link selected on its own is skipped without a message.
    EXPECT_EQ(toasts.messages().size(), 2);
}

TEST_F(DualPaneTest, RemotePathBeyondTheBasicPlaneDroppedOnTheLocalPaneArrivesIntact) {
    // The clef is U+1D11E, which UTF-16 holds as two units, so code that treats one unit as one
    // character could split it.
    const QString name = QStringLiteral("𝄞 clef ż.txt");
    ASSERT_EQ(run_task(session->write_file(base + "/" + name, "music")), QString());
    make_pane();
    FileBrowser* browser = pane->remote_pane();
    select_rows(*browser, {name});
    // The caller owns the returned data, and it has to live until the drop below has been handled.
    std::unique_ptr<QMimeData> data(browser->table()->drag_data());
    ASSERT_NE(data, nullptr);
    const QByteArray payload = data->data(SftpTexts::paths_mime_type);
    EXPECT_EQ(payload, "[\"" + base.toUtf8() + "/\\ud834\\udd1e clef \\u017c.txt\"]");

    SftpTable* target = pane->local_pane()->table();
    const QPointF centre = target->viewport()->rect().center();
    // A drop is preceded by an enter event, and both go to the viewport because a scroll area
    // takes its drag events there.
    QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(centre, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    settle_requests(1);
    // The same name on both sides shows that the path survived being written to the payload and
    // read back.
    EXPECT_EQ(requests, QStringList{"download /" + name + " -> /" + name});
}

TEST_F(DualPaneTest, RemotePaneCreatesRenamesAndDeletesAndTakesOnlyLocalFilesDropped) {
    ASSERT_EQ(run_task(session->write_file(base + "/a", "a")), QString());
    ASSERT_EQ(run_task(session->write_file(base + "/.hidden", "h")), QString());
    make_pane();
    FileBrowser* browser = pane->remote_pane();
    // Reads the model afresh at each call, in row order, so the comparisons below check sorting as
    // well as content.
    const auto names = [&] {
        QStringList shown;
        for (int row = 0; row < browser->model()->rowCount(); ++row) shown << browser->model()->entry(row).name;
        return shown;
    };
    EXPECT_EQ(names(), QStringList{"a"});
    browser->toggle_hidden();  // from the kept listing, at once
    EXPECT_EQ(names(), (QStringList{".hidden", "a"}));

    // The blanks around the typed name must be trimmed; otherwise the folder would not be listed
    // as "made".
    marivelt::testing::answer_next_input(QStringLiteral("  made  "));
    browser->new_folder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return names().contains("made"); }, 10000));
    EXPECT_TRUE(browser->model()->entry(row_of(*browser, "made")).is_dir);

    marivelt::testing::answer_next_input(QStringLiteral(" b "));
    // The entry is looked up again by name, since its row may have moved when the listing changed.
    browser->rename_entry(browser->model()->entry(row_of(*browser, "a")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return names().contains("b"); }, 10000));
    // The folder comes before the files, and the files follow in name order.
    EXPECT_EQ(names(), (QStringList{"made", ".hidden", "b"}));

    QString question;
    select_rows(*browser, {"made", "b"});
    marivelt::testing::answer_next_box(QMessageBox::Yes, &question);
    QTest::keyClick(browser->table(), Qt::Key_F8);
    // Here the question gives a count and not the names, unlike the one for a move.
    EXPECT_EQ(question, "Delete 2 selected items?");
    ASSERT_TRUE(QTest::qWaitFor([&] { return names() == QStringList{".hidden"}; }, 10000))
        << names().join(", ").toStdString();

    // Dropped URLs: a web page is left out, a local file becomes one upload into the current folder.
    QFile(lbase + "/dropped file").open(QIODevice::WriteOnly);
    QMimeData data;
    data.setUrls({QUrl("https://example.com/page"), QUrl::fromLocalFile(lbase + "/dropped file")});
    const QPoint centre = browser->table()->viewport()->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(browser->table()->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(browser->table()->viewport(), &drop);
    // One local file among the dropped URLs is enough for the drop to be accepted; the web address
    // does not spoil it.
    EXPECT_TRUE(drop.isAccepted());
    // The target folder is listed for name clashes first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !requests.isEmpty(); }, 20000));
    EXPECT_EQ(requests, QStringList{"upload /dropped file -> /dropped file"});
}

// Enter on any question that deletes something answers No, in both panes.
TEST_F(DualPaneTest, EnterOnADestructiveQuestionKeepsEverything) {
    QDir().mkpath(lbase + "/local tree/inner");
    QFile(lbase + "/local tree/inner/f").open(QIODevice::WriteOnly);
    remote(QStringLiteral("mkdir -p '%1/remote tree/inner' && touch '%1/remote tree/inner/f'").arg(base));
    make_pane();
    // One case per pane and key that asks before removing a source; `title` tells the delete
    // question from the move one.
    struct Case {
        const char* name;
        bool local;
        Qt::Key key;
        const char* title;
    };
    const Case cases[] = {
        {"delete local", true, Qt::Key_F8, "Delete"},
        {"delete remote", false, Qt::Key_F8, "Delete"},
        {"delete local by Delete", true, Qt::Key_Delete, "Delete"},
        {"delete remote by Delete", false, Qt::Key_Delete, "Delete"},
        {"move local", true, Qt::Key_F6, "Move"},
        {"move remote", false, Qt::Key_F6, "Move"},
    };
    // One view serves all the cases, which works because none of them may change anything; each
    // later case needs the trees that the earlier ones kept.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SftpTable* table = c.local ? pane->local_pane()->table() : pane->remote_pane()->table();
        if (c.local) {
            select_rows(*pane->local_pane(), {"local tree"});
        } else {
            select_rows(*pane->remote_pane(), {"remote tree"});
        }
        QString title;
        bool no_is_default = false;
        // Runs while the box is open. It looks at the default button before pressing Return, since
        // the key closes the box.
        marivelt::testing::on_next<QMessageBox>([&](QMessageBox* box) {
            title = box->windowTitle();
            no_is_default = box->defaultButton() == box->button(QMessageBox::No);
            QTest::keyClick(box, Qt::Key_Return);
        });
        QTest::keyClick(table, c.key);
        // The key press returned only after the box had closed, so the values noted by the handler
        // are ready here.
        EXPECT_EQ(title, c.title);
        EXPECT_TRUE(no_is_default);
        EXPECT_TRUE(QFile::exists(lbase + "/local tree/inner/f"));
        EXPECT_TRUE(remote_exists(base + "/remote tree/inner/f"));
        EXPECT_TRUE(requests.isEmpty());
    }
}

TEST_F(DualPaneTest, UnreadableRemoteFolderKeepsListingAndPathLine) {
    ASSERT_EQ(run_task(session->write_file(base + "/kept", "k")), QString());
    ASSERT_EQ(run_task(session->mkdir(base + "/closed")), QString());
    // Mode 0 leaves the folder listed in its parent but makes it impossible to enter or read.
    ASSERT_EQ(run_task(session->chmod(base + "/closed", 0)), QString());
    make_pane();
    FileBrowser* remote = pane->remote_pane();
    ASSERT_EQ(remote->model()->rowCount(), 2);
    test::ShownToasts toasts;
    // The refusal is not in the returned string, which stays empty; the user learns of it from the
    // toast.
    ASSERT_EQ(run_task(remote->navigate(QStringLiteral("closed"))), QString());
    ASSERT_FALSE(toasts.messages().isEmpty());
    EXPECT_EQ(toasts.messages().last(), "Permission denied: cannot access this directory");
    EXPECT_EQ(remote->path_line_text(), base);
    // The session's own folder has to stay in step with the path line, or later relative paths
    // would start from the wrong place.
    EXPECT_EQ(session->cwd(), base);
    EXPECT_EQ(remote->model()->rowCount(), 2);
    // Gives the folder its permissions back, so that it can be read and cleared once the test is
    // over.
    run_task(session->chmod(base + "/closed", 0755));
}

}  // namespace
}  // namespace marivelt
