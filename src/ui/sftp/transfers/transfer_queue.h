#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "protocols/sftp/queued_upload.h"

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QLabel;
class QListView;
class QProgressBar;
class QPushButton;

namespace marivelt {

class TransferEndpoint;
class TransferListModel;

// The collapsible panel under the SFTP tabs that runs every queued upload and download: one
// transfer at a time per session, sessions in parallel, a row per file with its progress,
// an overall progress in the header, and a Cancel per row. Sessions are named by the ids
// the page gives them; the queue holds a session only while one of its transfers waits or runs.
class TransferQueue : public QWidget {
    Q_OBJECT
public:
    // Draws a transfer id: the first 8 characters of a random UUID unless a test gives its own.
    using IdSource = std::function<QString()>;

    explicit TransferQueue(QWidget* parent = nullptr, IdSource draw_id = {});
    ~TransferQueue() override;

    // Queues one file; `direction` is "upload" or "download". Returns the transfer's id.
    QString add_transfer(quint64 session_id, std::shared_ptr<TransferEndpoint> session, const QString& direction,
                         const QString& local_path, const QString& remote_path);
    // The user's cancel of one row: a queued transfer ends at once, a running one at its next
    // progress report. Nothing for a row that has ended or is not listed.
    void cancel(const QString& transfer_id);
    // Cancels the session's transfers, queued and running, without toasts, and ends once its
    // worker has returned; then the session may be closed.
    QCoro::Task<> cancel_session(quint64 session_id);
    // Removes the rows whose transfer has ended.
    void clear_finished();

    bool is_collapsed() const { return _collapsed; }
    void set_collapsed(bool collapsed);

    const TransferListModel& model() const { return *_model; }
    QListView* list_view() const { return _list; }
    QWidget* header() const { return _header; }
    QString title_text() const;
    // "1/3  50%"; empty while nothing is active.
    QString overall_text() const;
    int overall_percent() const;

signals:
    // The session's last pending upload has ended, however it ended.
    void upload_completed(quint64 session_id);
    // A download of the session has finished.
    void download_completed(quint64 session_id);
    // The session has no transfer running.
    void session_idle(quint64 session_id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Outcome { done, cancelled, permission_denied, failed };
    // The transfers of one session.
    struct Line {
        std::deque<QString> waiting;
        QString running;
        int pending_uploads = 0;
        // The session of a download done since the line was last idle: its batch is to finish.
        std::shared_ptr<TransferEndpoint> unfinished_batch;
    };

    // An id no listed row has: at 32 bits a queue of 10,000 files draws one twice about once in 90.
    QString new_transfer_id() const;
    void start_next(quint64 session_id);
    QCoro::Task<> run(QString transfer_id);
    // Puts the replacements of a session's finished downloads in place, once its line is idle.
    QCoro::Task<> finish_batch(quint64 session_id, std::shared_ptr<TransferEndpoint> session);
    // The remote paths of the session's next waiting downloads, for the session to open early.
    QStringList upcoming_downloads(quint64 session_id) const;
    // The session's next waiting uploads, for the session to send ahead.
    std::vector<QueuedUpload> upcoming_uploads(quint64 session_id) const;
    void show_progress(const QString& transfer_id, int percent, qint64 done_bytes, qint64 total_bytes);
    void finish(const QString& transfer_id, Outcome outcome, const QString& message = {});
    void update_title();
    void update_overall();

    TransferListModel* _model;
    QListView* _list;
    QWidget* _header;
    QLabel* _title;
    QProgressBar* _overall_bar;
    QLabel* _overall_label;
    QPushButton* _clear;
    IdSource _draw_id;
    std::map<quint64, Line> _lines;
    QHash<QString, std::shared_ptr<TransferEndpoint>> _sessions;  // per transfer waiting or running
    QHash<QString, bool> _quiet;                                  // transfers cancelled with their session
    QHash<QString, QElapsedTimer> _clocks;                        // since each running transfer started
    // Reached from worker threads' progress reports; only read on the GUI thread.
    std::shared_ptr<QPointer<TransferQueue>> _guard;
    int _active_count = 0;
    int _total_count = 0;
    int _done_count = 0;
    int _current_file_pct = 0;
    bool _collapsed = true;
};

}  // namespace marivelt
