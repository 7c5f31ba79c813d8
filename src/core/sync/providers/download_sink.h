#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QNetworkReply;

namespace marivelt {

class SinkWriter;

// Writes the body of a successful download into a temporary file beside the target as
// it arrives, so a large file is never held in memory whole. Only a 200 answer is
// taken; other answers stay readable on their reply for the error text. Nothing
// replaces the target until finish(); a sink dropped before that leaves it as it was.
// The body is taken off the reply on the reply's thread and written on a thread of the
// sink's own, so a disk slow to take it never holds the GUI thread.
class DownloadSink {
public:
    // The most a reply holds unread: the network thread waits beyond it, so one piece
    // taken on the GUI thread is never a backlog of many megabytes at once.
    static constexpr qint64 READ_BUFFER = 1024 * 1024;
    // The most taken off the reply and not yet written: beyond it the reply is left to
    // fill, and the network thread waits for the disk.
    static constexpr qint64 WRITE_QUEUE = 4 * 1024 * 1024;

    explicit DownloadSink(const QString& local_path);
    ~DownloadSink();

    DownloadSink(const DownloadSink&) = delete;
    DownloadSink& operator=(const DownloadSink&) = delete;

    // Starts taking the body of a reply just sent (a retry or a redirect's next hop
    // is attached in turn).
    void attach(QNetworkReply& reply);
    // Takes the rest of a finished 200 reply and renames the file over the target;
    // IoError when it cannot be written, or when the body is not as long as the answer's
    // Content-Length said (a cut transfer is never taken for the whole file).
    void finish(QNetworkReply& reply);
    // finish() in two steps: the rest of the reply and the checks on the GUI thread, then
    // the last writes, the file synced to disk and renamed, which may run on any one thread.
    void take_rest(QNetworkReply& reply);
    void commit();

private:
    // With `all`, also what the write queue has no room for (the reply has ended).
    void drain(QNetworkReply& reply, bool all = false);
    bool open_for(const QNetworkReply& reply);

    QString _path;
    // Receives the writer's word that there is room again, on the thread the sink lives on.
    std::unique_ptr<QObject> _home;
    std::unique_ptr<SinkWriter> _writer;     // open once a body arrives
    const QNetworkReply* _source = nullptr;  // the reply whose body the file holds
    QPointer<QNetworkReply> _attached;       // the reply read now
    qint64 _taken = 0;
    bool _rest_taken = false;
    QString _failure;
    QList<QMetaObject::Connection> _connections;
};

}  // namespace marivelt
