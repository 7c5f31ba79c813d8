#pragma once

#include <QNetworkRequest>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <stdexcept>

class QNetworkAccessManager;

namespace marivelt {

// The server answered with a status other than 200; nothing was written.
class HttpStatusError : public std::runtime_error {
public:
    explicit HttpStatusError(int status);
    int status() const { return _status; }

private:
    int _status;
};

// The length the server announced does not fit on the disk; nothing was written.
class NoRoomError : public std::runtime_error {
public:
    explicit NoRoomError(qint64 announced);
};

// The body ended before the length announced or expected: the connection was lost on the way.
class CutShortError : public std::runtime_error {
public:
    CutShortError(qint64 received, qint64 expected);
    qint64 received() const { return _received; }
    qint64 expected() const { return _expected; }

private:
    qint64 _received;
    qint64 _expected;
};

// Streams the body of one GET into a new file, in chunks of at most 64 KiB, reporting
// after each chunk. The file is created only once the server answered 200 with a length
// that fits the limits. The whole exchange, body included, must end within the total
// time; a silent server is cut off by the same limit. Throws HttpStatusError, NoRoomError,
// CutShortError or IoError; what was written stays for the caller to remove.
class PackageFetcher {
public:
    using Progress = std::function<void(qint64 done, qint64 total)>;

    static constexpr qint64 CHUNK_SIZE = 65536;
    static constexpr qint64 READ_BUFFER_SIZE = 1024 * 1024;

    struct Limits {
        // The size the package must have; 0 when it is not known. A different announced
        // length is refused, and the download stops before a byte more than this is written.
        qint64 expected_size = 0;
        // Without an expected size: whether an announced length fits on the disk.
        std::function<bool(qint64 announced)> room_for;
    };

    explicit PackageFetcher(QNetworkAccessManager& network) : _network(network) {}

    // The total reported is the response's Content-Length, else the expected size, else 0;
    // the count done never passes a total above 0.
    QCoro::Task<> fetch(QNetworkRequest request, QString file_path, Limits limits,
                        std::chrono::milliseconds total_timeout, Progress progress);

private:
    QNetworkAccessManager& _network;
};

}  // namespace marivelt
