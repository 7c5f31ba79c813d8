/*
 * Downloads one package over HTTP into a new file and tells the caller by exception type why it
 * failed. While the reply runs, the deadline handler and the drain lambda only record a reason in
 * the coroutine's locals and abort the reply, because an exception thrown inside a Qt handler
 * would not reach the awaiting caller. Once the reply has ended, fetch takes the remaining bytes,
 * closes the file and turns the first matching reason into an exception, so the order of those
 * checks decides which error is reported.
 */
#include "core/updates/package_fetcher.h"

#include "utils/errors.h"
#include "utils/later_deleter.h"
#include "utils/reply_awaiter.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

namespace marivelt {

HttpStatusError::HttpStatusError(int status) : std::runtime_error("HTTP " + std::to_string(status)), _status(status) {}

NoRoomError::NoRoomError(qint64 announced)
    : std::runtime_error("no room for the announced " + std::to_string(announced) + " bytes") {}

CutShortError::CutShortError(qint64 received, qint64 expected)
    : std::runtime_error("the download ended after " + std::to_string(received) + " of " + std::to_string(expected) +
                         " bytes"),
      _received(received),
      _expected(expected) {}

QCoro::Task<> PackageFetcher::fetch(QNetworkRequest request, QString file_path, Limits limits,
                                    std::chrono::milliseconds total_timeout, Progress progress) {
    // Totals must match the bytes written, so no transfer encoding may shrink them.
    request.setRawHeader("Accept-Encoding", "identity");
    std::unique_ptr<QNetworkReply, LaterDeleter> reply(_network.get(request));
    // Bounds what Qt holds unread; when the buffer is full it stops taking from the socket until
    // drain reads.
    reply->setReadBufferSize(READ_BUFFER_SIZE);

    QFile file(file_path);
    std::vector<char> chunk(CHUNK_SIZE);
    std::optional<int> refused_status;
    std::optional<QString> write_error;
    std::optional<QString> size_error;
    std::optional<qint64> no_room;
    bool timed_out = false;
    qint64 done = 0;
    qint64 total = 0;
    std::optional<qint64> announced;

    // Lives in the coroutine frame: its end disconnects the handlers below.
    QObject context;
    QTimer deadline;
    deadline.setSingleShot(true);
    // The abort makes the reply finish, which ends the wait below; the flag tells this end from a
    // network failure.
    QObject::connect(&deadline, &QTimer::timeout, &context, [&] {
        timed_out = true;
        reply->abort();
    });
    deadline.start(total_timeout);

    // Runs at each readyRead and once more after a clean end; a recorded reason turns later calls
    // into no-ops.
    auto drain = [&] {
        if (refused_status || write_error || size_error || no_room) return;
        // A file not yet open marks the first pass, so the status and length are judged once,
        // before anything is created.
        if (!file.isOpen()) {
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (status.isValid() && status.toInt() != 200) {
                refused_status = status.toInt();
                reply->abort();
                return;
            }
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid()) announced = length.toLongLong();
            if (announced && limits.expected_size > 0 && *announced != limits.expected_size) {
                size_error = QStringLiteral("the server announced %1 bytes, the manifest %2")
                                 .arg(*announced)
                                 .arg(limits.expected_size);
                reply->abort();
                return;
            }
            // Asked only when no size is expected; with one, the announced length has already been
            // matched against it.
            if (announced && limits.expected_size == 0 && limits.room_for && !limits.room_for(*announced)) {
                no_room = *announced;
                reply->abort();
                return;
            }
            total = announced.value_or(limits.expected_size);
            // NewOnly makes an existing file an error instead of overwriting it, and Unbuffered
            // lets a full disk show at the write itself.
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
                write_error = file.errorString();
                reply->abort();
                return;
            }
        }
        while (reply->bytesAvailable() > 0) {
            const qint64 count = reply->read(chunk.data(), CHUNK_SIZE);
            if (count <= 0) break;
            // Tested before the write: with 100000 expected and 65536 done, a chunk of 40000
            // exceeds the remaining 34464 and none of it is written.
            if (limits.expected_size > 0 && count > limits.expected_size - done) {
                size_error =
                    QStringLiteral("the server sent more than the manifest's %1 bytes").arg(limits.expected_size);
                reply->abort();
                return;
            }
            if (file.write(chunk.data(), count) != count) {
                write_error = file.errorString();
                reply->abort();
                return;
            }
            done += count;
            progress(done, total);
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &context, drain);

    co_await await_reply(*reply);
    deadline.stop();
    // Takes what arrived after the last readyRead, and creates the file even for an empty body,
    // which raises no readyRead.
    if (reply->error() == QNetworkReply::NoError) drain();
    file.close();

    // The recorded reasons come before reply->error(), which after an abort reports only a
    // cancelled operation.
    if (write_error) throw IoError(QStringLiteral("Cannot write %1: %2").arg(file_path, *write_error));
    if (no_room) throw NoRoomError(*no_room);
    if (size_error) throw IoError(*size_error);
    if (timed_out) {
        throw IoError(QStringLiteral("the download did not end within %1 s").arg(total_timeout.count() / 1000.0));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (refused_status) throw HttpStatusError(*refused_status);
    if (status.isValid() && status.toInt() != 200) throw HttpStatusError(status.toInt());
    // A body that began and stopped short of its length lost its connection on the way, however
    // the network reports the end.
    const qint64 expected = announced.value_or(limits.expected_size);
    if (file.exists() && expected > 0 && done < expected) throw CutShortError(done, expected);
    if (reply->error() != QNetworkReply::NoError) throw IoError(reply->errorString());
    if (!status.isValid()) throw IoError("the server sent no HTTP status");
    // A shorter body has ended above as CutShortError, so this is left for one longer than
    // announced.
    if (announced && done != *announced) {
        throw IoError(QStringLiteral("the download ended after %1 of %2 bytes").arg(done).arg(*announced));
    }
}

}  // namespace marivelt
