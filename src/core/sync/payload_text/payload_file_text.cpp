#include "core/sync/payload_text/payload_file_text.h"

#include "core/sync/payload_text/payload_file_writer.h"
#include "core/sync/payload_text/payload_text_cuts.h"
#include "utils/file_digest.h"
#include "utils/sha256_stream.h"

#include <QThread>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace marivelt::payload_file_text {

namespace {

// Below this a payload is written whole: cutting it would cost more than it saves.
constexpr qsizetype PAYLOAD_TEXT_CUT_FROM = 256 * 1024;
// The largest part by default: a few parts of many megabytes each take fresh memory
// from the system page by page, and cost more than the writing itself.
constexpr qsizetype PAYLOAD_TEXT_PART_BYTES = 1024 * 1024;
constexpr int PAYLOAD_TEXT_MOST_PARTS = 256;
// Room a part takes beyond its estimate, which misses escapes and long numbers.
constexpr qsizetype PAYLOAD_TEXT_PART_SLACK = 4096;

QCoro::Task<QByteArray> text_write_whole(WorkerPool& workers, const PayloadJson& payload) {
    auto whole = [source = &payload] { return PayloadFileWriter::write(*source); };
    QByteArray text = co_await workers.run(std::move(whole));
    co_return text;
}

// Every part is started before any is awaited: no pool thread waits for another's job.
std::vector<QCoro::Task<QByteArray>> text_start_parts(WorkerPool& workers, const PayloadJson& payload,
                                                      const PayloadTextCuts& plan) {
    const std::vector<PayloadFileWriter::Cut>& cuts = plan.cuts();
    std::vector<QCoro::Task<QByteArray>> writing;
    writing.reserve(cuts.size() + 1);
    for (std::size_t at = 0; at <= cuts.size(); ++at) {
        const std::optional<PayloadFileWriter::Cut> from =
            at > 0 ? std::optional<PayloadFileWriter::Cut>(cuts[at - 1]) : std::nullopt;
        const std::optional<PayloadFileWriter::Cut> to =
            at < cuts.size() ? std::optional<PayloadFileWriter::Cut>(cuts[at]) : std::nullopt;
        const qsizetype room = plan.estimated_part_size(at) * 9 / 8 + PAYLOAD_TEXT_PART_SLACK;
        auto write_part = [source = &payload, from, to, room] {
            return PayloadFileWriter::write_part(*source, from, to, room);
        };
        writing.push_back(workers.run(std::move(write_part)));
    }
    return writing;
}

QCoro::Task<QByteArray> text_write_in_parts(WorkerPool& workers, const PayloadJson& payload, PayloadTextCuts plan) {
    if (plan.cuts().empty()) {
        QByteArray text = co_await text_write_whole(workers, payload);
        co_return text;
    }
    std::vector<QCoro::Task<QByteArray>> writing = text_start_parts(workers, payload, plan);
    // Each is awaited whatever another did: no job may outlive the frame it reports to.
    // The first part's failure in order is the one the whole writer would have met.
    auto parts = std::make_shared<std::vector<QByteArray>>(writing.size());
    std::exception_ptr failure;
    for (std::size_t at = 0; at < writing.size(); ++at) {
        try {
            (*parts)[at] = co_await std::move(writing[at]);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) {
        auto release = [parts] { parts->clear(); };
        co_await workers.run(std::move(release));
        std::rethrow_exception(failure);
    }

    // One allocation for the text; the parts are copied into place side by side, each
    // freed by the job that copied it. The offsets are taken before any job starts.
    std::vector<qsizetype> offsets;
    offsets.reserve(parts->size());
    qsizetype total = 0;
    for (const QByteArray& part : *parts) {
        offsets.push_back(total);
        total += part.size();
    }
    QByteArray text(total, Qt::Uninitialized);
    char* const into = text.data();
    std::vector<QCoro::Task<>> copying;
    copying.reserve(parts->size());
    for (std::size_t at = 0; at < parts->size(); ++at) {
        auto copy = [parts, at, target = into + offsets[at]] {
            QByteArray& part = (*parts)[at];
            std::memcpy(target, part.constData(), static_cast<std::size_t>(part.size()));
            part = QByteArray();
        };
        copying.push_back(workers.run(std::move(copy)));
    }
    for (QCoro::Task<>& task : copying) co_await std::move(task);
    co_return text;
}

// Each part is hashed as soon as it and those before it are written, while the later
// ones are still being written, and freed: the whole text is never held.
QCoro::Task<QByteArray> text_digest_in_parts(WorkerPool& workers, const PayloadJson& payload, PayloadTextCuts plan) {
    if (plan.cuts().empty()) {
        auto whole = [source = &payload] { return sha256_bytes(PayloadFileWriter::write(*source)); };
        QByteArray digest = co_await workers.run(std::move(whole));
        co_return digest;
    }
    std::vector<QCoro::Task<QByteArray>> writing = text_start_parts(workers, payload, plan);
    auto stream = std::make_shared<Sha256Stream>();
    // Each is awaited whatever another did: no job may outlive the frame it reports to.
    std::exception_ptr failure;
    for (QCoro::Task<QByteArray>& task : writing) {
        try {
            QByteArray part = co_await std::move(task);
            if (failure) continue;
            auto hash = [stream, part = std::move(part)]() mutable {
                stream->add(part);
                part = QByteArray();
            };
            co_await workers.run(std::move(hash));
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    co_return stream->finish();
}

}  // namespace

int default_pieces(WorkerPool& workers, const PayloadJson& payload) {
    const qsizetype size = PayloadTextCuts(payload).estimated_size();
    if (size < PAYLOAD_TEXT_CUT_FROM) return 1;
    // Twice the cores, so that a core another program holds delays only a small part.
    const int for_cores =
        std::min(2 * std::max(1, QThread::idealThreadCount()), workers.thread_pool().maxThreadCount());
    const auto for_size =
        static_cast<int>(std::min<qsizetype>(PAYLOAD_TEXT_MOST_PARTS, size / PAYLOAD_TEXT_PART_BYTES + 1));
    return std::max(for_cores, for_size);
}

QCoro::Task<QByteArray> write(WorkerPool& workers, const PayloadJson& payload) {
    QByteArray text = co_await write(workers, payload, default_pieces(workers, payload));
    co_return text;
}

QCoro::Task<QByteArray> write(WorkerPool& workers, const PayloadJson& payload, int pieces) {
    PayloadTextCuts plan(payload);
    plan.cut_into(pieces);
    QByteArray text = co_await text_write_in_parts(workers, payload, std::move(plan));
    co_return text;
}

QCoro::Task<QByteArray> digest(WorkerPool& workers, const PayloadJson& payload) {
    QByteArray digest = co_await payload_file_text::digest(workers, payload, default_pieces(workers, payload));
    co_return digest;
}

QCoro::Task<QByteArray> digest(WorkerPool& workers, const PayloadJson& payload, int pieces) {
    PayloadTextCuts plan(payload);
    plan.cut_into(pieces);
    QByteArray digest = co_await text_digest_in_parts(workers, payload, std::move(plan));
    co_return digest;
}

}  // namespace marivelt::payload_file_text
