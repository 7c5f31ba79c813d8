#include "core/sync/payload_text.h"

#include "core/sync/payload_file_writer.h"
#include "core/sync/payload_text_cuts.h"

#include <QThread>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace marivelt::payload_text {

namespace {

// Below this a payload is written whole: cutting it would cost more than it saves.
constexpr qsizetype PAYLOAD_TEXT_CUT_FROM = 256 * 1024;

QCoro::Task<QByteArray> write_whole(WorkerPool& workers, const PayloadJson& payload) {
    auto whole = [source = &payload] { return PayloadFileWriter::write(*source); };
    QByteArray text = co_await workers.run(std::move(whole));
    co_return text;
}

int default_pieces(WorkerPool& workers) {
    // Twice the cores, so that a core another program holds delays only a small part.
    return std::min(2 * std::max(1, QThread::idealThreadCount()), workers.thread_pool().maxThreadCount());
}

}  // namespace

QCoro::Task<QByteArray> write(WorkerPool& workers, const PayloadJson& payload) {
    const int pieces = default_pieces(workers);
    const PayloadTextCuts cuts(payload, pieces);
    if (cuts.estimated_size() < PAYLOAD_TEXT_CUT_FROM) {
        QByteArray text = co_await write_whole(workers, payload);
        co_return text;
    }
    QByteArray text = co_await write(workers, payload, pieces);
    co_return text;
}

QCoro::Task<QByteArray> write(WorkerPool& workers, const PayloadJson& payload, int pieces) {
    const PayloadTextCuts plan(payload, pieces);
    const std::vector<PayloadFileWriter::Cut>& cuts = plan.cuts();
    if (cuts.empty()) {
        QByteArray text = co_await write_whole(workers, payload);
        co_return text;
    }

    // Every part is started before any is awaited: no pool thread waits for another's job.
    std::vector<QCoro::Task<QByteArray>> writing;
    writing.reserve(cuts.size() + 1);
    for (std::size_t at = 0; at <= cuts.size(); ++at) {
        const std::optional<PayloadFileWriter::Cut> from =
            at > 0 ? std::optional<PayloadFileWriter::Cut>(cuts[at - 1]) : std::nullopt;
        const std::optional<PayloadFileWriter::Cut> to =
            at < cuts.size() ? std::optional<PayloadFileWriter::Cut>(cuts[at]) : std::nullopt;
        auto write_part = [source = &payload, from, to] { return PayloadFileWriter::write_part(*source, from, to); };
        writing.push_back(workers.run(std::move(write_part)));
    }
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
    // freed by the job that copied it.
    // The offsets are taken before any job starts: a job empties its part.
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

}  // namespace marivelt::payload_text
