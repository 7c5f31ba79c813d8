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
    _connections.append(QObject::connect(&reply, &QNetworkReply::readyRead, [this, &reply] { drain(reply); }));
}

void DownloadSink::drain(QNetworkReply& reply) {
    if (!_failure.isEmpty() || http_status(reply) != 200) return;
    if (_source != &reply && !open_for(reply)) return;
    const QByteArray piece = reply.readAll();
    if (_file->write(piece) != piece.size()) _failure = _file->errorString();
}

bool DownloadSink::open_for(const QNetworkReply& reply) {
    // A fresh file each time: a body from an earlier reply must not mix with this one.
    _file = std::make_unique<QSaveFile>(_path);
    if (!_file->open(QIODevice::WriteOnly)) {
        _failure = _file->errorString();
        return false;
    }
    _source = &reply;
    return true;
}

void DownloadSink::finish(QNetworkReply& reply) {
    drain(reply);
    // An empty body never signals readyRead.
    if (_failure.isEmpty() && _source != &reply) open_for(reply);
    if (_failure.isEmpty() && !_file->commit()) _failure = _file->errorString();
    if (!_failure.isEmpty()) throw IoError(QStringLiteral("Cannot write %1: %2").arg(_path, _failure));
}

}  // namespace marivelt
