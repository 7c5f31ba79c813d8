#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace marivelt {

class SftpRequestChannel;

// Streams the contents of one open SFTP handle with many READ or WRITE requests in flight,
// so a transfer is not bound by the round trip. Replies may come in any order; the bytes
// still reach the caller in order.
class SftpPipelinedTransfer {
public:
    // Up to `length` bytes of what is written from `offset`; empty at the end.
    using BlockReader = std::function<QByteArray(quint64 offset, quint32 length)>;
    // The request sent just before the blocks (see write_blocks) was refused.
    struct LeadingRefused {};

    explicit SftpPipelinedTransfer(SftpRequestChannel& requests) : _requests(requests) {}

    // Sends the blocks and waits for every answer, that of `leading` (a request sent just
    // before, 0 for none) included, which throws LeadingRefused when refused; `after_last`
    // sends a request that must follow the last WRITE. `acknowledged_so_far` hears the bytes
    // the server has confirmed and may throw to cancel.
    void write_blocks(const QByteArray& handle, const BlockReader& read_block,
                      const std::function<void(qint64)>& acknowledged_so_far, quint32 leading,
                      const std::function<quint32()>& after_last, const QString& what);
    // Reads from offset 0 up to `limit` bytes or the end, keeping many requests in flight
    // up to the `expected` size and one past it to see the end; `sink` gets the bytes in
    // order with the count so far.
    void read_all(const QByteArray& handle, quint64 limit, quint64 expected,
                  const std::function<void(const QByteArray&, quint64)>& sink, const QString& path);

private:
    SftpRequestChannel& _requests;
};

}  // namespace marivelt
