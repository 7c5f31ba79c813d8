/*
 * Tests the transfer queue and its widget without a server, using fake sessions whose transfers
 * end when the test says so. add() queues a row on a GatedSession; once the queue starts it, a
 * Call appears in the shared list, and the test steers it by setting its percent, failure and
 * release. Everything moves forward only while the event loop runs, so the tests change a Call and
 * then wait for the row's status to follow. A running transfer notices a cancel only when it
 * reports progress, so a test that cancels one must give it a percent above zero first.
 */
#include "ui/sftp/transfers/transfer_queue.h"

#include "protocols/sftp/local_file_error.h"
#include "protocols/sftp/sftp_error.h"
#include "protocols/sftp/transfer_endpoint.h"
#include "ui/sftp/transfers/transfer_list_model.h"
#include "ui/sftp/transfers/transfer_row_delegate.h"
#include "ui/widgets/toast.h"

#include <QListView>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <vector>

namespace marivelt {
namespace {

using namespace std::chrono_literals;

// One transfer the fake session was asked for, held at its gate until the test lets it end.
struct Call {
    // The local path, by which the fixture's call() finds the transfer.
    QString file;
    int percent = 0;  // reported while it waits
    // Ends the waiting loop; a failure set without it is not thrown.
    bool release = false;
    std::exception_ptr failure;
    // Set however the transfer ended: normally, by its failure or by a cancel.
    bool returned = false;
};

// A session whose transfers report progress and wait until the test releases them; a
// cancel surfaces, as with the real one, as the progress report throwing.
class GatedSession : public TransferEndpoint {
public:
    explicit GatedSession(std::vector<std::shared_ptr<Call>>& started) : _started(started) {}

    QCoro::Task<> download(QString, QString local_path, Progress progress) override {
        return transfer(local_path, std::move(progress));
    }
    QCoro::Task<> upload(QString local_path, QString, Progress progress) override {
        return transfer(local_path, std::move(progress));
    }

private:
    // Both directions share this body. The Call is recorded before the first suspension, so a test
    // can see which transfers have started without waiting for a timer.
    QCoro::Task<> transfer(QString local_path, Progress progress) {
        auto call = std::make_shared<Call>();
        call->file = local_path;
        _started.push_back(call);
        // A destructor sets the flag because the coroutine can also be left by an exception, from
        // the progress report or from the stored failure. It is declared after the shared pointer
        // it refers into, so it is destroyed before it.
        struct Returned {
            Call& call;
            ~Returned() { call.returned = true; }
        } returned{*call};
        while (!call->release) {
            // Repeated every 2 ms for as long as the gate is closed. With percent at 0 nothing is
            // reported, so a cancel has no way in and the transfer goes on waiting.
            if (call->percent > 0) progress(call->percent, 100);
            co_await QCoro::sleepFor(2ms);
        }
        if (call->failure) std::rethrow_exception(call->failure);
    }

    std::vector<std::shared_ptr<Call>>& _started;
};

class TransferQueueTest : public ::testing::Test {
protected:
    void SetUp() override { ToastManager::instance().set_parent(&window); }
    void TearDown() override {
        // Opens the gates of the calls started so far. A row still queued behind one of them would
        // start afterwards with its gate closed and make the wait below fail, so a test must not
        // leave waiting rows behind.
        for (const auto& call : started) call->release = true;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return std::all_of(started.begin(), started.end(), [](auto& c) { return c->returned; }); }, 30000))
            << "every released transfer call returned";
        // The toast manager outlives the fixture, so it must let go of the window before the
        // window is destroyed.
        ToastManager::instance().set_parent(nullptr);
    }

    QString add(quint64 session_id, const QString& file, const QString& direction = QStringLiteral("upload")) {
        // One fake session for each id, created on first use, so that rows added under the same id
        // share it and queue behind one another.
        std::shared_ptr<GatedSession>& session = sessions[session_id];
        if (!session) session = std::make_shared<GatedSession>(started);
        return queue.add_transfer(session_id, session, direction, "/local/" + file, "/remote/" + file);
    }
    QString status(const QString& id) const { return queue.model().find(id)->status; }
    QStringList started_files() const {
        QStringList files;
        // Cuts off "/local/", 7 characters: "/local/a1" becomes "a1".
        for (const auto& call : started) files << call->file.mid(7);
        return files;
    }
    // Null until the transfer has started, which the tests use as a condition to wait on. The
    // slash in the comparison keeps "1" from matching a file named "11".
    std::shared_ptr<Call> call(const QString& file) const {
        for (const auto& one : started)
            if (one->file.endsWith("/" + file)) return one;
        return nullptr;
    }
    bool wait_status(const QString& id, const QString& text) {
        // Waiting this way also runs the event loop, without which the fake transfers' timers
        // would not fire.
        return QTest::qWaitFor([&] { return status(id) == text; }, 10000);
    }
    // Closes the session as its tab's close does: true once its worker has returned.
    bool session_closes(quint64 session_id) {
        // Shared: a close that never ends still has its flag once the test has given up on it.
        auto stopped = std::make_shared<bool>(false);
        // The lambda object is gone once this statement ends, while the coroutine may still be
        // suspended. Everything it needs is therefore passed as a parameter, which lives in the
        // coroutine's frame, and not captured.
        auto stopping = [](TransferQueue& queue, quint64 id, std::shared_ptr<bool> stopped) -> QCoro::Task<> {
            co_await queue.cancel_session(id);
            *stopped = true;
        }(queue, session_id, stopped);
        return QTest::qWaitFor([&] { return *stopped; }, 30000);
    }
    QStringList toasts() const {
        QStringList messages;
        for (ToastNotification* toast : window.findChildren<ToastNotification*>()) messages << toast->message();
        return messages;
    }

    QWidget window;
    // Must be declared before the queue, whose id source reads it.
    std::deque<QString> drawn_ids;  // what the queue draws next, before random ones
    TransferQueue queue{nullptr, [this] {
                            if (drawn_ids.empty()) return QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
                            const QString id = drawn_ids.front();
                            drawn_ids.pop_front();
                            return id;
                        }};
    std::map<quint64, std::shared_ptr<GatedSession>> sessions;
    std::vector<std::shared_ptr<Call>> started;
};

TEST_F(TransferQueueTest, OneTransferAtATimePerSessionInOrderSessionsSideBySide) {
    const QString a1 = add(1, "a1");
    const QString a2 = add(1, "a2");
    const QString b1 = add(2, "b1");
    // Checked with no wait in between: the first transfer of an idle session starts within add().
    EXPECT_EQ(started_files(), (QStringList{"a1", "b1"}));
    EXPECT_EQ(status(a1), "Transferring");
    EXPECT_EQ(status(a2), "Queued");
    EXPECT_EQ(status(b1), "Transferring");
    EXPECT_EQ(queue.title_text(), "Transfers (3)");

    call("b1")->release = true;
    ASSERT_TRUE(wait_status(b1, "Done"));
    EXPECT_EQ(status(a2), "Queued");  // another session's end starts nothing here
    call("a1")->release = true;
    ASSERT_TRUE(wait_status(a1, "Done"));
    EXPECT_EQ(started_files(), (QStringList{"a1", "b1", "a2"}));
    // The next one started only after the first had returned.
    EXPECT_TRUE(call("a1")->returned);
}

TEST_F(TransferQueueTest, UploadsCompletedOnceAfterTheLastHoweverEachEnded) {
    QList<quint64> completed;
    QObject listening;  // ends the connection with this test body
    QObject::connect(&queue, &TransferQueue::upload_completed, &listening,
                     [&](quint64 session) { completed << session; });
    const QString done = add(1, "done");
    const QString failed = add(1, "failed");
    const QString running_cancel = add(1, "running-cancel");
    const QString queued_cancel = add(1, "queued-cancel");

    // This row has not started, so there is no transfer to interrupt and its status changes
    // without the event loop running.
    queue.cancel(queued_cancel);
    EXPECT_EQ(status(queued_cancel), "Cancelled");  // at once
    call("done")->release = true;
    ASSERT_TRUE(wait_status(failed, "Transferring"));
    call("failed")->failure = std::make_exception_ptr(IoError("Disk quota exceeded on the remote side of this"));
    call("failed")->release = true;
    ASSERT_TRUE(wait_status(running_cancel, "Transferring"));
    // Two uploads are over and one is cancelled, but one still runs, so the session has nothing to
    // report yet.
    EXPECT_TRUE(completed.isEmpty());
    call("running-cancel")->percent = 40;
    // Seeing 40% proves that reports reach the queue, so the cancel below will be noticed at the
    // next one.
    ASSERT_TRUE(wait_status(running_cancel, "40%"));
    queue.cancel(running_cancel);
    ASSERT_TRUE(wait_status(running_cancel, "Cancelled"));

    // One report for four uploads, although the last one to end was cancelled and another had
    // failed.
    EXPECT_EQ(completed, QList<quint64>{1});
    EXPECT_EQ(started_files(), (QStringList{"done", "failed", "running-cancel"}));  // the queued cancel never ran
    EXPECT_EQ(status(done), "Done");
    EXPECT_EQ(status(failed), "Disk quota exceeded on the rem");  // the first 30 characters
    EXPECT_EQ(toasts(), QStringList{"Transfer failed: Disk quota exceeded on the remote side of this"});
    // The row's tooltip holds the whole text.
    QString tooltip;
    // Searched by name because rows move when their state changes, so the order of adding does not
    // give the row number.
    for (int row = 0; row < queue.model().rowCount(); ++row) {
        const QModelIndex index = queue.model().index(row);
        if (queue.model().data(index, Qt::DisplayRole).toString() == "failed")
            tooltip = queue.model().data(index, Qt::ToolTipRole).toString();
    }
    EXPECT_EQ(tooltip, "/local/failed → /remote/failed\nDisk quota exceeded on the remote side of this");

    // A cancel of an ended row changes nothing; Clear keeps what is still going.
    queue.cancel(done);
    EXPECT_EQ(status(done), "Done");
    const QString waiting = add(2, "still-running");
    queue.clear_finished();
    EXPECT_EQ(queue.model().rowCount(), 1);
    EXPECT_EQ(queue.title_text(), "Transfers (1)");
    EXPECT_EQ(status(waiting), "Transferring");
}

// The rows as listed, by file name.
QStringList listed_names(const TransferListModel& model) {
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row) names << model.at(row).name;
    return names;
}

TEST_F(TransferQueueTest, RunningRowsComeFirstShowTheirPaceAndEndedOnesOfferNoCancel) {
    const QString a1 = add(1, "a1");
    const QString a2 = add(1, "a2");
    const QString b1 = add(2, "b1");
    // Running ones by age, then the one waiting.
    EXPECT_EQ(listed_names(queue.model()), (QStringList{"a1", "b1", "a2"}));

    call("a1")->percent = 40;
    ASSERT_TRUE(wait_status(a1, "40%"));
    // The pace is not there with the first percentage, so it is waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !queue.model().find(a1)->rate.isEmpty(); }, 10000));
    EXPECT_TRUE(queue.model().find(a1)->rate.contains(QStringLiteral("B/s")))
        << queue.model().find(a1)->rate.toStdString();
    EXPECT_TRUE(queue.model().find(a1)->rate.contains(QStringLiteral("left")));

    call("a1")->release = true;
    ASSERT_TRUE(wait_status(a1, "Done"));
    ASSERT_TRUE(wait_status(a2, "Transferring"));
    EXPECT_TRUE(queue.model().find(a1)->rate.isEmpty());
    // a2 started after b1 but was added before it, and running rows go by age, so a2 comes first.
    EXPECT_EQ(listed_names(queue.model()), (QStringList{"a2", "b1", "a1"}));

    // The ended row's Cancel is neither drawn nor pressed.
    queue.set_collapsed(false);
    queue.resize(700, 300);
    queue.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&queue));
    QListView* list = queue.list_view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, 10000));
    // itemDelegate() returns the base class, which has no such signal, so the spy has to name it
    // as a string.
    QSignalSpy cancels(list->itemDelegate(), SIGNAL(cancel_requested(QString)));
    // Clicks where the button would be on all three rows, but the ended a1 must stay silent, hence
    // two signals. a2 and b1 report no progress, so the clicks do not end their transfers.
    for (int row = 0; row < queue.model().rowCount(); ++row) {
        const QRect rect = list->visualRect(queue.model().index(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, TransferRowDelegate::button_rect(rect).center());
    }
    ASSERT_EQ(cancels.count(), 2);
    EXPECT_EQ(cancels.at(0).at(0).toString(), a2);
    EXPECT_EQ(cancels.at(1).at(0).toString(), b1);
}

// A Cancel moves its row to the ended ones at the end of the list; the list stays where the user
// looks, so that the next transfer, running now at the top, is under the pointer with its own Cancel.
TEST_F(TransferQueueTest, AfterACancelTheListStaysAtTheTopWhereTheNextTransferRuns) {
    constexpr int kRows = 20000;
    QStringList ids;
    // They all belong to one session, so f0 runs and the other 19999 wait behind it.
    for (int i = 0; i < kRows; ++i) ids << add(1, QStringLiteral("f%1").arg(i));
    queue.set_collapsed(false);
    queue.resize(700, 300);
    queue.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&queue));
    QListView* list = queue.list_view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, 10000));
    QSignalSpy cancels(list->itemDelegate(), SIGNAL(cancel_requested(QString)));
    const auto cancel_at_top = [&] {
        const QRect top = list->visualRect(queue.model().index(0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, TransferRowDelegate::button_rect(top).center());
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(QTest::qWaitFor([&] { return call(QStringLiteral("f%1").arg(i)) != nullptr; }, 10000));
        call(QStringLiteral("f%1").arg(i))->percent = 5;  // reports progress, so that a cancel takes
        ASSERT_TRUE(wait_status(ids[i], "5%"));
        // The point just inside the viewport's corner tells which row is shown at the top.
        ASSERT_EQ(list->indexAt(QPoint(1, 1)).row(), 0);
        cancel_at_top();
        ASSERT_EQ(cancels.count(), i + 1);
        EXPECT_EQ(cancels.at(i).at(0).toString(), ids[i]) << "the click hit the running transfer's Cancel";
        ASSERT_TRUE(wait_status(ids[i], "Cancelled"));
        ASSERT_TRUE(wait_status(ids[i + 1], "Transferring"));
        EXPECT_EQ(queue.model().at(0).id, ids[i + 1]);
        EXPECT_EQ(list->indexAt(QPoint(1, 1)).row(), 0) << "the list still shows its top";
        // The list took focus with the click; the user's next key must not carry it after the moved row.
        QTest::keyClick(list, Qt::Key_Up);
        EXPECT_EQ(list->indexAt(QPoint(1, 1)).row(), 0) << "a key leaves the list at its top";
        // Ended rows are ordered by age too: after the second round f0 is at 19998 and f1 at
        // 19999.
        EXPECT_EQ(queue.model().at(kRows - 1).id, ids[i]) << "the cancelled row went to the end";
    }
    // The rest go with their session.
    ASSERT_TRUE(QTest::qWaitFor([&] { return call("f2") != nullptr; }, 10000));
    // Gives the running transfer a report through which the close can stop it. The close also
    // cancels the thousands of waiting rows, which would otherwise start one after another during
    // TearDown().
    call("f2")->percent = 1;
    EXPECT_TRUE(session_closes(1));
}

// Ids are short random draws and do meet again in a long queue: a second row under a listed id
// never ran, and its session's line, and a close of the session, waited for it for good.
TEST_F(TransferQueueTest, AnIdDrawnAgainWhileListedIsDrawnAnew) {
    // The first row takes the first draw. The second row draws the same id twice, refuses it both
    // times while it is listed, and ends up with "1111abcd".
    drawn_ids = {"0000abcd", "0000abcd", "0000abcd", "1111abcd"};
    const QString first = add(1, "first");
    const QString second = add(1, "second");
    EXPECT_EQ(first, "0000abcd");
    EXPECT_EQ(second, "1111abcd");
    EXPECT_EQ(queue.model().rowCount(), 2);
    call("first")->release = true;
    ASSERT_TRUE(wait_status(second, "Transferring"));
    EXPECT_EQ(status(first), "Done");

    // Once its row is cleared, an id may come back.
    call("second")->release = true;
    ASSERT_TRUE(wait_status(second, "Done"));
    queue.clear_finished();
    drawn_ids = {"0000abcd"};
    const QString third = add(1, "third");
    EXPECT_EQ(third, "0000abcd");
    // The row can be cancelled while running only once its transfer exists and reports progress.
    ASSERT_TRUE(QTest::qWaitFor([&] { return call("third") != nullptr; }, 10000));
    call("third")->percent = 1;
    EXPECT_TRUE(session_closes(1));
    EXPECT_EQ(status(third), "Cancelled");
}

TEST_F(TransferQueueTest, DownloadsReportEachFinishedFile) {
    QList<quint64> downloads;
    QObject listening;
    QObject::connect(&queue, &TransferQueue::download_completed, &listening,
                     [&](quint64 session) { downloads << session; });
    const QString first = add(3, "one", "download");
    const QString second = add(3, "two", "download");
    call("one")->release = true;
    ASSERT_TRUE(wait_status(first, "Done"));
    // Unlike uploads, which are reported once after the last, a download is reported while the
    // next one is still to finish.
    EXPECT_EQ(downloads, QList<quint64>{3});
    ASSERT_TRUE(QTest::qWaitFor([&] { return call("two") != nullptr; }));
    call("two")->failure = std::make_exception_ptr(IoError("gone"));
    call("two")->release = true;
    ASSERT_TRUE(wait_status(second, "gone"));
    EXPECT_EQ(downloads, QList<quint64>{3});  // a failed one is not reported
}

TEST_F(TransferQueueTest, RefusalsReadPermissionDenied) {
    struct Case {
        std::exception_ptr failure;
        const char* file;
    };
    // The same refusal from either side, as an SFTP status from the server and as an errno from
    // the local disk. Both must shorten to the same words in the row, with the file's name in the
    // toast.
    const std::vector<Case> cases = {
        {std::make_exception_ptr(SftpError(SftpError::permission_denied, "Cannot write /etc/x: Permission denied")),
         "remote.txt"},
        {std::make_exception_ptr(LocalFileError(EACCES, "Cannot read /local/local.txt")), "local.txt"},
    };
    for (const Case& refusal : cases) {
        const QString id = add(1, refusal.file);
        // Used without waiting: each case has ended before the next is added, so the call has to
        // exist when add() returns.
        call(refusal.file)->failure = refusal.failure;
        call(refusal.file)->release = true;
        ASSERT_TRUE(wait_status(id, "Permission denied")) << refusal.file;
    }
    EXPECT_EQ(toasts(), (QStringList{"Permission denied: remote.txt", "Permission denied: local.txt"}));
}

TEST_F(TransferQueueTest, HeaderShowsFilesDoneAndTheCurrentFile) {
    const QString first = add(1, "1");
    const QString second = add(1, "2");
    add(1, "3");
    EXPECT_EQ(queue.overall_text(), "0/3  0%");
    struct Step {
        const char* file;
        int percent;
        bool release;
        const char* label;
        int bar;
    };
    // The overall figure is the finished files at 100 plus the current file's percent, divided by
    // the three files and rounded down: 50/3 gives 16, 100/3 gives 33, (100+50)/3 gives 50 and
    // (100+99)/3 gives 66.
    const std::vector<Step> steps = {
        {"1", 50, false, "0/3  16%", 16},
        {"1", 0, true, "1/3  33%", 33},
        {"2", 50, false, "1/3  50%", 50},
        {"2", 99, false, "1/3  66%", 66},
    };
    for (const Step& step : steps) {
        // A file's call exists only after the one before it has ended, so it has to be waited for
        // before it is used.
        ASSERT_TRUE(QTest::qWaitFor([&] { return call(step.file) != nullptr; }));
        call(step.file)->percent = step.percent;
        call(step.file)->release = step.release;
        EXPECT_TRUE(QTest::qWaitFor([&] { return queue.overall_text() == step.label; }, 10000))
            << step.label << " got " << queue.overall_text().toStdString();
        EXPECT_EQ(queue.overall_percent(), step.bar);
    }
    call("2")->release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return call("3") != nullptr; }));
    call("3")->release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.overall_text().isEmpty(); }, 10000));  // idle: hidden
    EXPECT_EQ(status(second), "Done");
    // The fake never reported more than 50 for this file; the queue itself fills the row up when
    // the transfer is done.
    EXPECT_EQ(queue.model().find(first)->percent, 100);
}

TEST_F(TransferQueueTest, ClosingASessionCancelsItsRowsQuietlyAndWaitsForItsWorker) {
    QStringList ids;
    for (int i = 0; i < 51; ++i) ids << add(7, QStringLiteral("f%1").arg(i));
    const QString other = add(8, "other");
    // Lets the running transfer notice the close; the 50 rows behind it need no such help.
    call("f0")->percent = 10;
    ASSERT_TRUE(wait_status(ids[0], "10%"));
    bool stopped = false;
    auto stopping = [](TransferQueue& queue, quint64 id, bool* stopped) -> QCoro::Task<> {
        co_await queue.cancel_session(id);
        *stopped = true;
    }(queue, 7, &stopped);
    // No event loop has run since the close began, so the waiting rows must be cancelled before
    // cancel_session() first suspends.
    for (int i = 1; i < ids.size(); ++i) EXPECT_EQ(status(ids[i]), "Cancelled");
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped; }, 10000));
    EXPECT_TRUE(call("f0")->returned);  // ended only after the running worker had returned
    EXPECT_EQ(status(ids[0]), "Cancelled");
    // None of the cancelled rows was started when f0 made room, and the other session was left
    // alone.
    EXPECT_EQ(started_files(), (QStringList{"f0", "other"}));
    EXPECT_EQ(status(other), "Transferring");
    EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(TransferQueueTest, ListStaysCollapsedUntilTheHeaderIsPressed) {
    // A child widget counts as visible only when its window is shown, so without this the list
    // would look hidden whether collapsed or not.
    queue.show();
    add(1, "x");
    EXPECT_TRUE(queue.is_collapsed());
    EXPECT_FALSE(queue.list_view()->isVisible());
    QWidget* header = queue.header();
    QTest::mouseClick(header, Qt::LeftButton);
    EXPECT_FALSE(queue.is_collapsed());
    EXPECT_TRUE(queue.list_view()->isVisible());
    // The second press folds the list again, so the header works as a toggle. The transfer of x is
    // still waiting here and is released by TearDown().
    QTest::mouseClick(header, Qt::LeftButton);
    EXPECT_FALSE(queue.list_view()->isVisible());
}

}  // namespace
}  // namespace marivelt
