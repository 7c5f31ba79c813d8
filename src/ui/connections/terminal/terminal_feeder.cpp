#include "ui/connections/terminal/terminal_feeder.h"

#include "terminal/mvt_stream.h"

#include <QElapsedTimer>

namespace marivelt {

namespace {

// Model work per budget (a longer one while far behind, leaving room under 8 ms for the turn's own work), the piece fed
// between looks at the clock, how much unfed output may wait before it counts as far behind and arriving output brings
// a budget of its own, and how much before the widget catches up at once. The piece is small: a few microseconds of
// model work at the usual pace, but output that makes the model take fresh memory (lines growing in a history that has
// just filled) can cost a hundred times that, and a turn must still end close to its budget.
constexpr qint64 kFeedBudgetNs = 5'000'000;
constexpr qint64 kCatchUpBudgetNs = 6'000'000;
constexpr qsizetype kSliceBytes = 512;
constexpr qsizetype kBacklogLimitBytes = 8 * 1024 * 1024;
constexpr qsizetype kBacklogHardLimitBytes = 32 * 1024 * 1024;

}  // namespace

TerminalFeeder::TerminalFeeder(terminal::MVTStream& stream, std::function<void()> fed)
    : _stream(stream), _fed(std::move(fed)) {
    _timer.setSingleShot(true);
    _timer.setInterval(0);
    QObject::connect(&_timer, &QTimer::timeout, &_timer, [this] { feed_backlog(); });
}

void TerminalFeeder::push(const QByteArray& data) {
    const bool idle = _output.empty();
    _output.push(data);
    if (idle) {
        feed_backlog();
        return;
    }
    // Earlier output is still waiting: this goes behind it, in order. A producer running ahead of the
    // screen gets a second budget in its own turn; one far ahead is caught up at once, so memory stays bounded.
    if (_output.pending() <= kBacklogLimitBytes) return;
    if (_output.pending() > kBacklogHardLimitBytes) feed_model(_output.pending() - kBacklogHardLimitBytes);
    feed_backlog();
}

void TerminalFeeder::feed_model(qsizetype bytes) {
    _output.take(bytes, [this](const char* data, std::size_t length) { _stream.feed(data, length); });
}

void TerminalFeeder::feed_backlog() {
    // Output is fed in slices within a time budget; what is left waits for the next turn of the event loop.
    const qint64 budget_ns = _output.pending() > kBacklogLimitBytes ? kCatchUpBudgetNs : kFeedBudgetNs;
    QElapsedTimer budget;
    budget.start();
    while (!_output.empty()) {
        feed_model(kSliceBytes);
        if (budget.nsecsElapsed() >= budget_ns) break;
    }
    if (_output.empty()) {
        _timer.stop();
    } else if (!_timer.isActive()) {
        _timer.start();
    }
    _fed();
}

}  // namespace marivelt
