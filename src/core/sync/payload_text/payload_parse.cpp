#include "core/sync/payload_text/payload_parse.h"

#include "core/sync/payload_text/payload_pieces.h"
#include "utils/json_reader.h"

#include <QThread>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace marivelt::payload_parse {

namespace {

// Below this a text is read whole: cutting it would cost more than it saves.
constexpr qsizetype PAYLOAD_PARSE_CUT_FROM = 256 * 1024;

QCoro::Task<PayloadJson> read_whole(WorkerPool& workers, QByteArray bytes) {
    auto whole = [bytes] { return json_reader::read(bytes, json_reader::PAYLOAD_DEPTH); };
    PayloadJson payload = co_await workers.run(std::move(whole));
    co_return payload;
}

}  // namespace

QCoro::Task<PayloadJson> read(WorkerPool& workers, QByteArray bytes) {
    if (bytes.size() < PAYLOAD_PARSE_CUT_FROM) {
        PayloadJson payload = co_await read_whole(workers, std::move(bytes));
        co_return payload;
    }
    // Twice the cores, so that a core another program holds delays only a small part.
    const int pieces = std::min(2 * std::max(1, QThread::idealThreadCount()), workers.thread_pool().maxThreadCount());
    PayloadJson payload = co_await read(workers, std::move(bytes), pieces);
    co_return payload;
}

QCoro::Task<PayloadJson> read(WorkerPool& workers, QByteArray bytes, int pieces) {
    auto cut = [bytes, pieces]() -> std::shared_ptr<const PayloadPieces> {
        std::optional<PayloadLayout> layout = PayloadLayout::scan(bytes, json_reader::PAYLOAD_DEPTH);
        if (!layout) return nullptr;
        return std::make_shared<const PayloadPieces>(std::move(*layout), pieces);
    };
    const std::shared_ptr<const PayloadPieces> cuts = co_await workers.run(std::move(cut));
    if (!cuts) {
        PayloadJson payload = co_await read_whole(workers, std::move(bytes));
        co_return payload;
    }

    // Every piece is started before any is awaited: the pool reads them side by side,
    // and no pool thread ever waits for another's job.
    std::vector<QCoro::Task<std::optional<PayloadJson>>> reading;
    reading.reserve(cuts->pieces().size());
    for (const PayloadPieces::Piece& piece : cuts->pieces()) {
        auto read_piece = [bytes, piece] { return PayloadPieces::read(bytes, piece); };
        reading.push_back(workers.run(std::move(read_piece)));
    }
    // Each is awaited whatever another did: no job may outlive the frame it reports to.
    auto values = std::make_shared<std::vector<PayloadJson>>();
    values->reserve(reading.size());
    bool every_piece_read = true;
    std::exception_ptr failure;
    for (QCoro::Task<std::optional<PayloadJson>>& task : reading) {
        try {
            std::optional<PayloadJson> value = co_await std::move(task);
            if (value) {
                values->push_back(std::move(*value));
            } else {
                every_piece_read = false;
            }
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    if (!every_piece_read) {
        // The whole parse finds the same fault and words it as it always has.
        auto release = [values] { values->clear(); };
        co_await workers.run(std::move(release));
        PayloadJson payload = co_await read_whole(workers, std::move(bytes));
        co_return payload;
    }
    // Every piece holds its own values now: the text goes before the join, the moment
    // the run holds most besides it.
    reading.clear();
    bytes = QByteArray();
    auto join = [cuts, values] { return cuts->join(*values); };
    PayloadJson payload = co_await workers.run(std::move(join));
    co_return payload;
}

}  // namespace marivelt::payload_parse
