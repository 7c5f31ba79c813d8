/*
 * Copies file contents over one open handle with a sliding window: both methods send until the
 * window is full or nothing is left to send, take one reply, match it by request id and refill.
 * Replies may come in any order, so a write counts acknowledged bytes and a read holds early
 * pieces back until the gap before them is filled. Both take whatever reply the channel gives next
 * and fail on an id they did not send. When anything throws, callbacks included, the requests
 * still pending are forgotten.
 */
#include "protocols/sftp/sftp_pipelined_transfer.h"

#include "protocols/sftp/sftp_error.h"
#include "protocols/sftp/sftp_message_reader.h"
#include "protocols/sftp/sftp_message_writer.h"
#include "protocols/sftp/sftp_packet_codes.h"
#include "protocols/sftp/sftp_request_channel.h"
#include "protocols/sftp/sftp_status.h"
#include "utils/errors.h"

#include <algorithm>
#include <map>
#include <vector>

namespace marivelt {

namespace {

// With 32 requests in flight, at most 32 x 64 KiB = 2 MiB is unanswered at a time.
constexpr quint32 sftp_pipelined_block = 64 * 1024;
// Enough requests in flight to hide the round trip; each holds at most one block.
constexpr int sftp_pipelined_requests_in_flight = 32;

}  // namespace

void SftpPipelinedTransfer::write_blocks(const QByteArray& handle, const BlockReader& read_block,
                                         const std::function<void(qint64)>& acknowledged_so_far, quint32 leading,
                                         const std::function<quint32()>& after_last, const QString& what) {
    // Marks the leading request and the one from after_last(): they take a place in the window and
    // must succeed, but add nothing to the acknowledged bytes.
    constexpr qint64 not_a_write = -1;
    std::map<quint32, qint64> pending;  // WRITE id -> its length
    if (leading != 0) pending[leading] = not_a_write;
    quint64 sent = 0;
    qint64 acknowledged = 0;
    bool at_end = false;
    try {
        while (true) {
            while (!at_end && static_cast<int>(pending.size()) < sftp_pipelined_requests_in_flight) {
                const QByteArray block = read_block(sent, sftp_pipelined_block);
                // An empty block is the end of the data. after_last() then sends its request
                // behind the last WRITE without waiting for the acknowledgements; for an empty
                // source it runs with no WRITE sent at all.
                if (block.isEmpty()) {
                    at_end = true;
                    if (after_last) pending[after_last()] = not_a_write;
                    break;
                }
                pending[_requests.send(FXP_WRITE, SftpMessageWriter().string(handle).u64(sent).string(block).bytes())] =
                    block.size();
                // The offset advances by what was really read, so a short block leaves no gap:
                // 65536 and then 34464 bytes go to offsets 0 and 65536.
                sent += static_cast<quint64>(block.size());
            }
            if (pending.empty()) break;
            const SftpReply reply = _requests.next_reply();
            const auto found = pending.find(reply.id);
            if (found == pending.end() || reply.type != FXP_STATUS) {
                throw SftpError(SftpError::bad_message, "Unexpected SFTP reply");
            }
            const qint64 length = found->second;
            const bool was_leading = found->first == leading;
            // Removed before the status is looked at, so the cleanup below does not forget a
            // request that has been answered.
            pending.erase(found);
            if (SftpStatus::code(reply.body) != SftpError::ok) {
                // A type of its own lets the caller tell a refusal of the request it sent
                // beforehand from a failed write.
                if (was_leading) throw LeadingRefused{};
                throw SftpStatus::error(reply.body, what);
            }
            if (length == not_a_write) continue;
            // A total of confirmed bytes, not a position: an earlier block may still be
            // unanswered.
            acknowledged += length;
            if (acknowledged_so_far) acknowledged_so_far(acknowledged);
        }
    } catch (...) {
        for (const auto& [id, length] : pending) _requests.forget(id);
        throw;
    }
}

void SftpPipelinedTransfer::read_all(const QByteArray& handle, quint64 limit, quint64 expected,
                                     const std::function<void(const QByteArray&, quint64)>& sink, const QString& path) {
    struct Pending {
        quint64 offset;
        quint32 length;
    };
    std::map<quint32, Pending> pending;
    std::map<quint64, QByteArray> ready;  // received ahead of the write position
    std::vector<Pending> retry;           // remainders of short reads
    quint64 next_offset = 0;
    quint64 written = 0;
    bool end_seen = false;
    int probes = 0;  // requests at or past the expected size
    // Remainders come first, even after an end was seen, because they fill holes below it. New
    // reads stop at `limit`, and at or past the expected size only one may be in flight, to find
    // out whether the file goes on.
    auto may_send = [&] {
        if (!retry.empty()) return true;
        if (end_seen || next_offset >= limit) return false;
        return next_offset < expected || probes == 0;
    };
    auto read_one = [&] {
        Pending piece;
        if (!retry.empty()) {
            piece = retry.back();
            retry.pop_back();
        } else {
            // Reads stop exactly at the expected size: for 100000 bytes they are 65536 at 0 and
            // 34464 at 65536, then a probe at 100000. With an expected size of 0 the first read is
            // already the probe.
            const quint64 room = next_offset < expected ? expected - next_offset : sftp_pipelined_block;
            piece = {next_offset,
                     static_cast<quint32>(std::min<quint64>({sftp_pipelined_block, limit - next_offset, room}))};
            next_offset += piece.length;
        }
        if (piece.offset >= expected) ++probes;
        pending[_requests.send(FXP_READ,
                               SftpMessageWriter().string(handle).u64(piece.offset).u32(piece.length).bytes())] = piece;
    };
    try {
        while (true) {
            while (static_cast<int>(pending.size()) < sftp_pipelined_requests_in_flight && may_send()) read_one();
            if (pending.empty()) break;
            const SftpReply reply = _requests.next_reply();
            const auto found = pending.find(reply.id);
            if (found == pending.end()) throw SftpError(SftpError::bad_message, "Unexpected SFTP reply");
            const Pending piece = found->second;
            pending.erase(found);
            if (piece.offset >= expected) {
                --probes;
                // Data past the size the server gave: the file is larger, read ahead in full.
                if (reply.type == FXP_DATA) expected = limit;
            }
            if (reply.type == FXP_STATUS) {
                if (SftpStatus::code(reply.body) != SftpError::eof)
                    throw SftpStatus::error(reply.body, "Cannot read " + path);
                // Ends new reads only; requests in flight are still collected, as their answers
                // may hold earlier parts of the file.
                end_seen = true;
                continue;
            }
            QByteArray data = SftpMessageReader(reply.body).string();
            // Treated as the end; taken as a short read, it would be asked for again without
            // progress.
            if (data.isEmpty()) {
                end_seen = true;
                continue;
            }
            // A server may return less than was asked: 32768 of 65536 bytes at offset 0 puts 32768
            // bytes at offset 32768 up for retry.
            if (static_cast<quint32>(data.size()) < piece.length) {
                retry.push_back({piece.offset + static_cast<quint64>(data.size()),
                                 piece.length - static_cast<quint32>(data.size())});
            }
            ready.emplace(piece.offset, std::move(data));
            // Passes on the unbroken run from the write position. If the block at 65536 arrives
            // first it waits, and the full block at 0 then releases both, in order.
            for (auto it = ready.begin(); it != ready.end() && it->first == written; it = ready.erase(it)) {
                written += static_cast<quint64>(it->second.size());
                sink(it->second, written);
            }
        }
    } catch (...) {
        for (const auto& [id, piece] : pending) _requests.forget(id);
        throw;
    }
    // Pieces left here lie beyond a hole that the server answered with an end. A file that ended
    // early without a hole leaves none and does not throw.
    if (!ready.empty()) throw IoError("The SFTP server sent an incomplete file");
}

}  // namespace marivelt
