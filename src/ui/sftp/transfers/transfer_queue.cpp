/*
 * Takes files into one waiting line per session and moves them one after another, while separate
 * sessions run side by side. A new transfer gets a row, a place in its session's line and a share
 * of the overall count; its coroutine then hands the file to the endpoint and waits. Progress
 * comes back through posts to the application's thread, and the end of a transfer settles its row,
 * counts and signals before the next in line starts. A cancel takes a waiting transfer out
 * directly, but a running one leaves only once its worker has returned.
 */
#include "ui/sftp/transfers/transfer_queue.h"

#include "protocols/sftp/local_file_error.h"
#include "protocols/sftp/sftp_error.h"
#include "protocols/sftp/transfer_endpoint.h"
#include "ui/sftp/transfers/transfer_list_model.h"
#include "ui/sftp/transfers/transfer_rate.h"
#include "ui/sftp/transfers/transfer_row_delegate.h"
#include "ui/themes/interface_font.h"
#include "ui/widgets/toast.h"
#include "utils/async_task.h"
#include "utils/logger.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <utility>

namespace marivelt {

namespace {

const Logger transfer_queue_log("marivelt.ui.sftp.transfer_queue");

constexpr int HEADER_HEIGHT = 32;
constexpr int LIST_MAX_HEIGHT = 200;
constexpr int TOAST_MS = 5000;
constexpr int FAILURE_TEXT_LENGTH = 30;

// Thrown by the progress report on the worker thread to stop a transfer the user cancelled.
class TransferCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "Transfer cancelled"; }
};

// Remote and local failures have unrelated types, so each is tried by a cast; another kind of
// exception counts as an ordinary failure.
bool is_permission_failure(const std::exception& failure) {
    if (const auto* remote = dynamic_cast<const SftpError*>(&failure)) return remote->is_permission_denied();
    if (const auto* local = dynamic_cast<const LocalFileError*>(&failure)) return local->is_permission_denied();
    return false;
}

// An upload as the session may send it ahead: its rename waits for the row not to be cancelled.
QueuedUpload queued_upload(const QString& id, const QString& local_path, const QString& remote_path,
                           std::shared_ptr<TransferCancel> cancel) {
    // The commit here and the request in cancel() meet on one shared object: a commit that is
    // refused throws, so the rename does not go ahead for a cancelled row.
    return QueuedUpload{id, local_path, remote_path, [cancel = std::move(cancel)] {
                            if (!cancel->commit()) throw TransferCancelled();
                        }};
}

// Takes both kinds of separator: "C:\a\b.txt" gives "b.txt". Without a separator lastIndexOf is
// -1, so the whole path is the name; a path ending in a separator gives an empty one.
QString last_part(QString path) {
    path.replace('\\', '/');
    return path.mid(path.lastIndexOf('/') + 1);
}

}  // namespace

TransferQueue::TransferQueue(QWidget* parent, IdSource draw_id)
    : QWidget(parent),
      _model(new TransferListModel(this)),
      _draw_id(draw_id ? std::move(draw_id)
                       : [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).left(8); }),
      _guard(std::make_shared<QPointer<TransferQueue>>(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    _header = new QWidget(this);
    InterfaceFont::fix_height(_header, HEADER_HEIGHT);
    _header->setCursor(Qt::PointingHandCursor);
    // A plain widget has no clicked signal, so eventFilter() turns presses on the header into
    // collapsing and expanding.
    _header->installEventFilter(this);
    auto* header_layout = new QHBoxLayout(_header);
    header_layout->setContentsMargins(12, 0, 12, 0);
    _title = new QLabel(_header);
    _overall_bar = new QProgressBar(_header);
    _overall_bar->setFixedSize(160, 12);
    _overall_bar->setRange(0, 100);
    _overall_bar->setTextVisible(false);
    _overall_label = new QLabel(_header);
    _clear = new QPushButton(QStringLiteral("Clear"), _header);
    _clear->setProperty("cssClass", QStringLiteral("flat"));
    header_layout->addWidget(_title);
    header_layout->addSpacing(12);
    header_layout->addWidget(_overall_bar);
    header_layout->addWidget(_overall_label);
    header_layout->addStretch(1);
    header_layout->addWidget(_clear);
    connect(_clear, &QPushButton::clicked, this, &TransferQueue::clear_finished);

    _list = new QListView(this);
    _list->setModel(_model);
    auto* delegate = new TransferRowDelegate(_list);
    _list->setItemDelegate(delegate);
    _list->setUniformItemSizes(true);
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    // Without tracking, the view would get mouse moves only while a button is held.
    _list->setMouseTracking(true);
    _list->setMaximumHeight(LIST_MAX_HEIGHT);
    // Rows are as wide as the list: a scroll bar across would only come from a restyle's passing sizes.
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Matches _collapsed, which starts true.
    _list->setVisible(false);
    // No row is ever current: a click made its row current, the current index rode along when a
    // Cancel moved that row to the ended part at the end, and the next key the list took scrolled
    // it there, away from the transfer now running at the top. The list stays where the user looks.
    connect(_list->selectionModel(), &QItemSelectionModel::currentChanged, _list,
            [list = _list](const QModelIndex& current) {
                if (current.isValid()) list->selectionModel()->clearCurrentIndex();
            });
    connect(delegate, &TransferRowDelegate::cancel_requested, this, &TransferQueue::cancel);

    layout->addWidget(_header);
    layout->addWidget(_list);
    update_title();
    update_overall();
}

// The progress closures share this guard and can outlive the queue. Left alone, the QPointer would
// clear only in a base class's destructor, after this class's members are gone.
TransferQueue::~TransferQueue() {
    // Progress still on its way from a worker finds no queue.
    *_guard = nullptr;
}

QString TransferQueue::add_transfer(quint64 session_id, std::shared_ptr<TransferEndpoint> session,
                                    const QString& direction, const QString& local_path, const QString& remote_path) {
    TransferItem item;
    item.id = new_transfer_id();
    item.session_id = session_id;
    // A direction other than "upload" is taken as a download.
    item.upload = direction == QStringLiteral("upload");
    item.name = last_part(local_path);
    item.local_path = local_path;
    item.remote_path = remote_path;
    const QString id = item.id;
    _model->append(std::move(item));
    update_title();
    if (!_collapsed) _list->setVisible(true);
    Line& line = _lines[session_id];
    if (direction == QStringLiteral("upload")) ++line.pending_uploads;
    ++_active_count;
    ++_total_count;
    update_overall();
    // The session must be stored before start_next(): run() begins at once and returns early
    // without one, which would leave the line marked as running.
    _sessions.insert(id, std::move(session));
    line.waiting.push_back(id);
    start_next(session_id);
    return id;
}

// Draws until the id is new among the listed rows, ended ones included until they are cleared. A
// source passed to the constructor must therefore vary its answers.
QString TransferQueue::new_transfer_id() const {
    // Every map of the queue is keyed by the id: a second row under one id would never run and
    // would hold its session's line for good.
    QString id = _draw_id();
    while (_model->find(id)) id = _draw_id();
    return id;
}

// Does nothing while a transfer of the session runs, so it may be called after each addition as
// well as after each end.
void TransferQueue::start_next(quint64 session_id) {
    Line& line = _lines[session_id];
    if (!line.running.isEmpty() || line.waiting.empty()) return;
    // Named as running before run() is called, because run() can reach finish() without
    // suspending, and finish() frees the line only when this id matches.
    line.running = line.waiting.front();
    line.waiting.pop_front();
    start_task(run(line.running));
}

// The id is taken by value: the coroutine outlives the caller's string, and finish() clears the
// line's running id while this one is still in use.
QCoro::Task<> TransferQueue::run(QString transfer_id) {
    // The queue may be destroyed while the transfer is awaited; this tells afterwards whether its
    // members still exist.
    QPointer<TransferQueue> self = this;
    const TransferItem* item = _model->find(transfer_id);
    const std::shared_ptr<TransferEndpoint> session = _sessions.value(transfer_id);
    if (!item || !session) co_return;
    if (item->is_cancelled()) {
        finish(transfer_id, Outcome::cancelled);
        co_return;
    }
    // Copied out because the item lives in a vector, which can reallocate when files are added
    // during the wait.
    const bool upload = item->upload;
    const quint64 session_id = item->session_id;
    const QString local_path = item->local_path;
    const QString remote_path = item->remote_path;
    const std::shared_ptr<TransferCancel> cancel_flag = item->cancel_flag;
    _model->update(transfer_id, [](TransferItem& row) {
        row.state = TransferItem::State::transferring;
        row.status = QStringLiteral("Transferring");
    });
    _clocks[transfer_id].start();

    // Starts at -1 so that a first report of 0 percent is posted too.
    auto last_posted = std::make_shared<std::atomic<int>>(-1);
    // Runs on the worker thread, so it touches only what it captured and leaves the queue's
    // members to the posted call.
    TransferEndpoint::Progress progress = [cancel_flag, last_posted, guard = _guard, transfer_id](qint64 done,
                                                                                                  qint64 total) {
        // The exception unwinds through the endpoint's transfer and comes out of the co_await
        // below, where it is told apart from a failure.
        if (cancel_flag->requested()) throw TransferCancelled();
        // An empty file or an unknown size has no percentage; its row goes to 100 when finish()
        // marks it done.
        if (total <= 0) return;
        // Cut down, not rounded: 1,500,000 of 4,000,000 bytes is 37.5 and shows as 37.
        const int percent = static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100.0);
        // One post per change of the percentage, not per block.
        if (last_posted->exchange(percent) == percent) return;
        // Posted to the application object because the queue may be gone by the time the call is
        // delivered; the guard is looked at only then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, transfer_id, percent, done, total] {
                if (TransferQueue* queue = guard->data()) queue->show_progress(transfer_id, percent, done, total);
            },
            Qt::QueuedConnection);
    };

    Outcome outcome = Outcome::done;
    QString message;
    // The endpoint learns what follows in the line before this transfer starts, so that it can
    // work ahead during it. Only transfers of the same direction are named.
    if (upload) {
        session->expect_uploads(upcoming_uploads(session_id));
    } else {
        session->expect_downloads(upcoming_downloads(session_id));
    }
    try {
        // Only the chosen branch is evaluated, so progress is moved from once.
        QCoro::Task<> moving =
            upload ? session->upload_in_batch(queued_upload(transfer_id, local_path, remote_path, cancel_flag),
                                              std::move(progress))
                   : session->download_in_batch(remote_path, local_path, std::move(progress));
        co_await moving;
    } catch (const TransferCancelled&) {
        outcome = Outcome::cancelled;
    } catch (const std::exception& failure) {
        if (cancel_flag->requested()) {
            // Stopped some other way after the user's cancel (the session closing): still a cancel.
            outcome = Outcome::cancelled;
        } else if (is_permission_failure(failure)) {
            outcome = Outcome::permission_denied;
        } else {
            outcome = Outcome::failed;
            message = QString::fromUtf8(failure.what());
            transfer_queue_log.exception(failure, "Transfer %s failed", transfer_id);
        }
    }
    // With the queue gone there is no row or line left to settle.
    if (!self) co_return;
    finish(transfer_id, outcome, message);
}

// Waiting downloads d1, d2, then upload u3, then download d4 give only d1 and d2. Cancelled rows
// are passed over and do not count towards the limit.
QStringList TransferQueue::upcoming_downloads(quint64 session_id) const {
    constexpr int kLookAhead = 16;
    QStringList paths;
    const auto line = _lines.find(session_id);
    if (line == _lines.end()) return paths;
    for (const QString& id : line->second.waiting) {
        const TransferItem* item = _model->find(id);
        if (!item || item->is_cancelled()) continue;
        // The opens ahead go on the channel the uploads use too: look no further than the next upload.
        if (item->upload) break;
        paths << item->remote_path;
        if (paths.size() == kLookAhead) break;
    }
    return paths;
}

std::vector<QueuedUpload> TransferQueue::upcoming_uploads(quint64 session_id) const {
    // As many as the session may have under way at once.
    constexpr int kLookAhead = 32;
    std::vector<QueuedUpload> uploads;
    const auto line = _lines.find(session_id);
    if (line == _lines.end()) return uploads;
    for (const QString& id : line->second.waiting) {
        const TransferItem* item = _model->find(id);
        if (!item || item->is_cancelled()) continue;
        // A download after them may read what they write, or replace what they read.
        if (!item->upload) break;
        // Each upload carries its own row's cancel object, so a row sent ahead of its turn can
        // still be cancelled until it commits.
        uploads.push_back(queued_upload(id, item->local_path, item->remote_path, item->cancel_flag));
        if (static_cast<int>(uploads.size()) == kLookAhead) break;
    }
    return uploads;
}

// Reports are queued, so one can arrive after its transfer has ended or been cancelled. It is
// dropped here, or it would overwrite the final status.
void TransferQueue::show_progress(const QString& transfer_id, int percent, qint64 done_bytes, qint64 total_bytes) {
    const TransferItem* item = _model->find(transfer_id);
    if (!item || item->state != TransferItem::State::transferring || item->is_cancelled()) return;
    const auto clock = _clocks.constFind(transfer_id);
    // With no clock the elapsed time is 0, for which the rate text is empty.
    const qint64 elapsed = clock == _clocks.cend() ? 0 : clock->elapsed();
    _model->update(transfer_id, [&](TransferItem& row) {
        row.percent = percent;
        row.status = QStringLiteral("%1%").arg(percent);
        row.rate = transfer_rate_text(done_bytes, total_bytes, elapsed);
    });
    _current_file_pct = percent;
    update_overall();
}

// Every ending of a queued row passes through here, whether from run() or cancel(). A second call
// for the same row returns at once, so the counts go down once per transfer.
void TransferQueue::finish(const QString& transfer_id, Outcome outcome, const QString& message) {
    const TransferItem* item = _model->find(transfer_id);
    if (!item || item->is_finished()) return;
    const quint64 session_id = item->session_id;
    const bool upload = item->upload;
    const QString local_path = item->local_path;
    // take() also removes the entry, and gives false for a transfer that was not cancelled with
    // its session.
    const bool quiet = _quiet.take(transfer_id);
    _clocks.remove(transfer_id);
    _model->update(transfer_id, [&](TransferItem& row) {
        row.rate.clear();
        switch (outcome) {
            case Outcome::done:
                row.state = TransferItem::State::done;
                row.percent = 100;
                row.status = QStringLiteral("Done");
                break;
            case Outcome::cancelled:
                row.state = TransferItem::State::cancelled;
                row.status = QStringLiteral("Cancelled");
                break;
            case Outcome::permission_denied:
                row.state = TransferItem::State::failed;
                row.status = QStringLiteral("Permission denied");
                break;
            case Outcome::failed:
                row.state = TransferItem::State::failed;
                row.status = message.isEmpty() ? QStringLiteral("Error") : message.left(FAILURE_TEXT_LENGTH);
                row.failure = message;
                break;
        }
    });
    switch (outcome) {
        case Outcome::done:
            break;
        case Outcome::cancelled:
            transfer_queue_log.info("Transfer %s cancelled by user", transfer_id);
            break;
        case Outcome::permission_denied:
            transfer_queue_log.error("Transfer %s failed: permission denied", transfer_id);
            if (!quiet) {
                ToastManager::instance().show_toast(
                    "Permission denied: " + local_path.mid(local_path.lastIndexOf('/') + 1), QStringLiteral("error"),
                    TOAST_MS);
            }
            break;
        case Outcome::failed:
            if (!quiet) {
                ToastManager::instance().show_toast("Transfer failed: " + message, QStringLiteral("error"), TOAST_MS);
            }
            break;
    }
    // Drops the queue's hold on the session for this transfer; the local copy keeps it for the
    // batch below.
    const std::shared_ptr<TransferEndpoint> session = _sessions.take(transfer_id);

    Line& line = _lines[session_id];
    if (outcome == Outcome::done && !upload) {
        // Kept until the line is idle, so several downloads in a row are finished as one batch.
        line.unfinished_batch = session;
        emit download_completed(session_id);
    }
    if (upload) {
        // Failed and cancelled uploads count down too, so the signal comes after the last one
        // however it ended.
        line.pending_uploads = std::max(0, line.pending_uploads - 1);
        if (line.pending_uploads == 0) emit upload_completed(session_id);
    }
    _active_count = std::max(0, _active_count - 1);
    // Counts each ended transfer, not just the successful ones, so that the overall bar can reach
    // the total.
    ++_done_count;
    _current_file_pct = 0;
    update_overall();
    // Only now, with the worker returned, may the session's next transfer start.
    if (line.running == transfer_id) {
        line.running.clear();
        start_next(session_id);
        if (line.running.isEmpty()) {
            // The exchange empties the field first, so the next idle moment does not finish the
            // same batch again. The task holds its own reference to the session.
            if (line.unfinished_batch)
                start_task(finish_batch(session_id, std::exchange(line.unfinished_batch, nullptr)));
            // Comes last because a cancel_session() waiting for this signal may erase the line.
            emit session_idle(session_id);
        }
    }
}

QCoro::Task<> TransferQueue::finish_batch(quint64 session_id, std::shared_ptr<TransferEndpoint> session) {
    QPointer<TransferQueue> self = this;
    TransferEndpoint::BatchOutcome outcome;
    try {
        QCoro::Task<TransferEndpoint::BatchOutcome> finishing = session->finish_batch();
        outcome = co_await finishing;
    } catch (const std::exception& failure) {
        // An exception becomes one more failure in the list, so the loop below reports both kinds
        // alike. That loop uses no member and works even if the queue has gone.
        outcome.failures << QString::fromUtf8(failure.what());
    }
    for (const QString& failure : outcome.failures) {
        transfer_queue_log.error("Cannot put a downloaded file in place: %s", failure);
        ToastManager::instance().show_toast("Transfer failed: " + failure, QStringLiteral("error"), TOAST_MS);
    }
    // The pane shows the replaced files' new sizes and times.
    if (self && outcome.moved > 0) emit self->download_completed(session_id);
}

// Requests the stop first and then looks where the transfer is. Only a waiting one is finished
// here; a running one is left to run(), since its worker is still busy.
void TransferQueue::cancel(const QString& transfer_id) {
    const TransferItem* item = _model->find(transfer_id);
    if (!item || item->is_finished()) return;
    if (!item->cancel_flag->request()) {
        // Its file is being put in place already, maybe sent ahead of its turn: it ends as it goes.
        transfer_queue_log.info("Transfer %s is past its last step and completes", transfer_id);
        return;
    }
    Line& line = _lines[item->session_id];
    const auto waiting = std::find(line.waiting.begin(), line.waiting.end(), transfer_id);
    if (waiting == line.waiting.end()) {
        // Running: its worker stops at the next report, or at once where the call can be ended.
        if (const std::shared_ptr<TransferEndpoint> session = _sessions.value(transfer_id)) session->abort_transfer();
        return;
    }
    // Out of the line before finish(), so that it cannot be started afterwards.
    line.waiting.erase(waiting);
    transfer_queue_log.info("Transfer %s task cancelled", transfer_id);
    finish(transfer_id, Outcome::cancelled);
}

QCoro::Task<> TransferQueue::cancel_session(quint64 session_id) {
    QPointer<TransferQueue> self = this;
    if (!_lines.contains(session_id)) co_return;
    // A copy, because cancel() erases from the waiting list that this loop would otherwise walk.
    const Line line = _lines[session_id];
    // The waiting ones go first, so that the end of the running one finds none of them to start.
    for (const QString& id : line.waiting) {
        // Set before the cancel, because finish() takes the mark and may run inside that call.
        _quiet.insert(id, true);
        cancel(id);
    }
    if (!line.running.isEmpty()) {
        _quiet.insert(line.running, true);
        cancel(line.running);
    }
    // The signal comes for every session, so the condition is checked again each time. An upload
    // already past its commit refuses the cancel and keeps its turn; running is refilled before
    // session_idle, so it is waited for as well.
    while (self && self->_lines.contains(session_id) && !self->_lines[session_id].running.isEmpty()) {
        co_await qCoro(self.data(), &TransferQueue::session_idle);
    }
    if (self) self->_lines.erase(session_id);
}

// Touches no line or count: ended transfers have already left those.
void TransferQueue::clear_finished() {
    _model->remove_finished();
    update_title();
}

void TransferQueue::set_collapsed(bool collapsed) {
    _collapsed = collapsed;
    // Expanding an empty queue shows no list; add_transfer() shows it when a row arrives.
    _list->setVisible(!collapsed && _model->rowCount() > 0);
}

QString TransferQueue::title_text() const {
    return _title->text();
}

QString TransferQueue::overall_text() const {
    // isVisibleTo() asks whether the label would show if the queue did, so the text is also right
    // while the window is hidden. It takes a non-const widget, hence the cast.
    return _overall_label->isVisibleTo(const_cast<TransferQueue*>(this)) ? _overall_label->text() : QString();
}

int TransferQueue::overall_percent() const {
    return _overall_bar->value();
}

// Presses on the labels pass up to the header and count as well, while the Clear button keeps its
// own.
bool TransferQueue::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _header && event->type() == QEvent::MouseButtonPress) {
        set_collapsed(!_collapsed);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TransferQueue::update_title() {
    _title->setText(QStringLiteral("Transfers (%1)").arg(_model->rowCount()));
}

// With nothing active the counts return to zero, so the next files start from 0 again. Otherwise
// the running file adds its fraction: 2 of 4 ended and 50 percent of the next is 2.5 / 4, shown as
// 62.
void TransferQueue::update_overall() {
    if (_active_count == 0) {
        _overall_bar->setVisible(false);
        _overall_label->setVisible(false);
        _total_count = 0;
        _done_count = 0;
        _current_file_pct = 0;
        return;
    }
    const int percent =
        _total_count == 0
            ? 0
            : static_cast<int>((_done_count + _current_file_pct / 100.0) / static_cast<double>(_total_count) * 100.0);
    _overall_bar->setValue(percent);
    _overall_label->setText(QStringLiteral("%1/%2  %3%").arg(_done_count).arg(_total_count).arg(percent));
    _overall_bar->setVisible(true);
    _overall_label->setVisible(true);
}

}  // namespace marivelt
