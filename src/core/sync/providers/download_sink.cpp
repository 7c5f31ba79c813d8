#include "core/sync/providers/download_sink.h"

#include "core/sync/providers/provider_http.h"
#include "utils/errors.h"

#include <QNetworkReply>

namespace marivelt {

DownloadSink::DownloadSink(const QString& local_path) : _path(local_path) {}

DownloadSink::~DownloadSink() {
    for (const QMetaObject::Connection& connection : _connections) QObject::disconnect(connection);
}

void DownloadSink::attach(QNetworkReply& reply) {
    // A new reply may take the address of one freed before it: it is told apart here,
    // so its body never adds to an earlier answer's.
    _source = nullptr;
    reply.setReadBufferSize(READ_BUFFER);
    _connections.append(QObject::connect(&reply, &QNetworkReply::readyRead, [this, &reply] { drain(reply); }));
}

void DownloadSink::drain(QNetworkReply& reply) {
    if (http_status(reply) != 200) return;
    if (!_failure.isEmpty()) {
        // The read buffer is bounded: what can no longer be written is still taken off
        // it, so the answer ends and finish() reports the failure.
        reply.skip(reply.bytesAvailable());
        return;
    }
    if (_source != &reply && !open_for(reply)) return;
    if (_written + reply.bytesAvailable() > CLOUD_FILE_LIMIT) {
        _failure = QStringLiteral("the file is larger than %1 MiB").arg(CLOUD_FILE_LIMIT / (1024 * 1024));
        give_up_on(reply, GAVE_UP_TOO_LARGE);
        return;
    }
    const QByteArray piece = reply.readAll();
    if (_file->write(piece) != piece.size()) _failure = _file->errorString();
    _written += piece.size();
}

bool DownloadSink::open_for(const QNetworkReply& reply) {
    // A fresh file each time: a body from an earlier reply must not mix with this one.
    _file = std::make_unique<QSaveFile>(_path);
    if (!_file->open(QIODevice::WriteOnly)) {
        _failure = _file->errorString();
        return false;
    }
    _source = &reply;
    _written = 0;
    return true;
}

void DownloadSink::finish(QNetworkReply& reply) {
    take_rest(reply);
    commit();
}

void DownloadSink::take_rest(QNetworkReply& reply) {
    drain(reply);
    // An empty body never signals readyRead.
    if (_failure.isEmpty() && _source != &reply) open_for(reply);
    if (!_failure.isEmpty()) throw IoError(QStringLiteral("Cannot write %1: %2").arg(_path, _failure));
    // A body the client decoded (gzip) differs from the length sent; only a plain body
    // can be held to it.
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    const QVariant announced = reply.header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && (encoding.isEmpty() || encoding == "identity") && announced.toLongLong() != _written) {
        _file->cancelWriting();
        throw IoError(QStringLiteral("Download failed: %1 of %2 announced bytes arrived")
                          .arg(_written)
                          .arg(announced.toLongLong()));
    }
}

void DownloadSink::commit() {
    if (!_file->commit()) throw IoError(QStringLiteral("Cannot write %1: %2").arg(_path, _file->errorString()));
}

}  // namespace marivelt
