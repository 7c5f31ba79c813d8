#pragma once

#include <QList>
#include <QMetaObject>
#include <QSaveFile>
#include <QString>

#include <memory>

class QNetworkReply;

namespace marivelt {

// Writes the body of a successful download into a temporary file beside the target as
// it arrives, so a large file is never held in memory whole. Only a 200 answer is
// taken; other answers stay readable on their reply for the error text. Nothing
// replaces the target until finish(); a sink dropped before that leaves it as it was.
class DownloadSink {
public:
    // The most a reply holds unread: the network thread waits beyond it, so one write on
    // the GUI thread never takes a backlog of many megabytes at once.
    static constexpr qint64 READ_BUFFER = 1024 * 1024;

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
    // the file synced to disk and renamed, which may run on any one thread.
    void take_rest(QNetworkReply& reply);
    void commit();

private:
    void drain(QNetworkReply& reply);
    bool open_for(const QNetworkReply& reply);

    QString _path;
    std::unique_ptr<QSaveFile> _file;        // open once a body arrives
    const QNetworkReply* _source = nullptr;  // the reply whose body the file holds
    qint64 _written = 0;
    QString _failure;
    QList<QMetaObject::Connection> _connections;
};

}  // namespace marivelt
