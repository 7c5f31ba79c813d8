#include "core/sync/providers/download_sink.h"

#include "core/sync/providers/provider_http.h"
#include "core/sync/providers/sink_writer.h"
#include "utils/errors.h"

#include <QNetworkReply>

namespace marivelt {

DownloadSink::DownloadSink(const QString& local_path) : _path(local_path), _home(std::make_unique<QObject>()) {}

DownloadSink::~DownloadSink() {
    for (const QMetaObject::Connection& connection : _connections) QObject::disconnect(connection);
    // The writer's thread ends before what it may post to is gone.
    _writer.reset();
}

void DownloadSink::attach(QNetworkReply& reply) {
    // A new reply may take the address of one freed before it: it is told apart here,
    // so its body never adds to an earlier answer's.
    _source = nullptr;
    _rest_taken = false;
    _attached = &reply;
    reply.setReadBufferSize(READ_BUFFER);
    _connections.append(QObject::connect(&reply, &QNetworkReply::readyRead, [this, &reply] { drain(reply); }));
}

void DownloadSink::drain(QNetworkReply& reply, bool all) {
    if (_rest_taken || http_status(reply) != 200) return;
    if (_failure.isEmpty() && _writer) _failure = _writer->failure();
    if (!_failure.isEmpty()) {
        // The read buffer is bounded: what can no longer be written is still taken off
        // it, so the answer ends and finish() reports the failure.
        reply.skip(reply.bytesAvailable());
        return;
    }
    if (_source != &reply && !open_for(reply)) return;
    // The writer says when there is room; until then the bounded read buffer holds the rest.
    if (!all && _writer->queued() >= WRITE_QUEUE) return;
    if (_taken + reply.bytesAvailable() > CLOUD_FILE_LIMIT) {
        _failure = QStringLiteral("the file is larger than %1 MiB").arg(CLOUD_FILE_LIMIT / (1024 * 1024));
        give_up_on(reply, GAVE_UP_TOO_LARGE);
        return;
    }
    QByteArray piece = reply.readAll();
    _taken += piece.size();
    _writer->write(std::move(piece));
}

bool DownloadSink::open_for(const QNetworkReply& reply) {
    // A fresh file each time: a body from an earlier reply must not mix with this one.
    _writer.reset();
    QObject* const home = _home.get();
    _writer = std::make_unique<SinkWriter>(_path, WRITE_QUEUE / 2, [this, home] {
        QMetaObject::invokeMethod(
            home,
            [this] {
                if (_attached) drain(*_attached);
            },
            Qt::QueuedConnection);
    });
    const QString error = _writer->open();
    if (!error.isEmpty()) {
        _failure = error;
        return false;
    }
    _source = &reply;
    _taken = 0;
    return true;
}

void DownloadSink::finish(QNetworkReply& reply) {
    take_rest(reply);
    commit();
}

void DownloadSink::take_rest(QNetworkReply& reply) {
    drain(reply, true);
    _rest_taken = true;
    // An empty body never signals readyRead.
    if (_failure.isEmpty() && _source != &reply) open_for(reply);
    if (_failure.isEmpty()) _failure = _writer->failure();
    if (!_failure.isEmpty()) throw IoError(QStringLiteral("Cannot write %1: %2").arg(_path, _failure));
    // A body the client decoded (gzip) differs from the length sent; only a plain body
    // can be held to it.
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    const QVariant announced = reply.header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && (encoding.isEmpty() || encoding == "identity") && announced.toLongLong() != _taken) {
        _writer.reset();
        throw IoError(QStringLiteral("Download failed: %1 of %2 announced bytes arrived")
                          .arg(_taken)
                          .arg(announced.toLongLong()));
    }
}

void DownloadSink::commit() {
    const QString error = _writer->commit();
    if (!error.isEmpty()) throw IoError(QStringLiteral("Cannot write %1: %2").arg(_path, error));
}

}  // namespace marivelt
