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
// The screen's time for the waiting output beyond which the producer is held back, and below which it may go
// on again; the pace assumed before any has been measured (a coloured listing on a loaded machine).
constexpr qint64 kBehindNs = 100'000'000;
constexpr qint64 kCaughtUpNs = 50'000'000;
constexpr double kFirstNsPerByte = 50.0;
// A pace is taken from a turn that fed at least this much, and weighs this much against the ones before.
constexpr qsizetype kPaceSampleBytes = 16 * 1024;
constexpr double kPaceWeight = 0.25;
// Output fed since the heaps' free memory was last handed back after which it is handed back again, and how long
// after the last output: a burst is over by then, and the walk over the heaps happens once for it.
constexpr qsizetype kReturnMemoryAfterBytes = 256 * 1024;
constexpr int kReturnMemoryIdleMs = 1000;

}  // namespace

TerminalFeeder::TerminalFeeder(terminal::MVTStream& stream, std::function<void()> fed,
                               std::function<void(bool behind)> behind_changed, std::function<void()> return_memory)
    : _stream(stream),
      _fed(std::move(fed)),
      _behind_changed(std::move(behind_changed)),
      _return_memory(std::move(return_memory)),
      _ns_per_byte(kFirstNsPerByte) {
    _timer.setSingleShot(true);
    _timer.setInterval(0);
    QObject::connect(&_timer, &QTimer::timeout, &_timer, [this] { feed_backlog(); });
    _return_timer.setSingleShot(true);
    _return_timer.setInterval(kReturnMemoryIdleMs);
    QObject::connect(&_return_timer, &QTimer::timeout, &_return_timer, [this] {
        // Output still waiting: the burst goes on, and the next time the backlog empties starts the wait again.
        if (!_output.empty()) return;
        _fed_since_return = 0;
        if (_return_memory) _return_memory();
    });
}

void TerminalFeeder::return_memory_when_idle(qsizetype fed) {
    _fed_since_return += fed;
    if (_output.empty() && _fed_since_return >= kReturnMemoryAfterBytes) _return_timer.start();
}

void TerminalFeeder::push(const QByteArray& data) {
    const bool idle = _output.empty();
    _output.push(data);
    if (idle) {
        feed_backlog();
        return;
    }
    // Earlier output is still waiting: this goes behind it, in order. A producer running ahead of the
    // screen gets a second budget in its own turn; one far ahead (one that is not held back) is caught up at
    // once, so memory stays bounded.
    if (_output.pending() <= kBacklogLimitBytes) {
        update_behind();
        return;
    }
    if (_output.pending() > kBacklogHardLimitBytes) feed_model(_output.pending() - kBacklogHardLimitBytes);
    feed_backlog();
}

qint64 TerminalFeeder::backlog_ns() const {
    return static_cast<qint64>(static_cast<double>(_output.pending()) * _ns_per_byte);
}

void TerminalFeeder::update_behind() {
    const qint64 waiting_ns = backlog_ns();
    const bool behind = _behind ? waiting_ns > kCaughtUpNs : waiting_ns > kBehindNs;
    if (behind == _behind) return;
    _behind = behind;
    if (_behind_changed) _behind_changed(behind);
}

void TerminalFeeder::feed_model(qsizetype bytes) {
    _output.take(bytes, [this](const char* data, std::size_t length) { _stream.feed(data, length); });
}

void TerminalFeeder::feed_backlog() {
    // Output is fed in slices within a time budget; what is left waits for the next turn of the event loop.
    const qint64 budget_ns = _output.pending() > kBacklogLimitBytes ? kCatchUpBudgetNs : kFeedBudgetNs;
    QElapsedTimer budget;
    budget.start();
    const qsizetype before = _output.pending();
    while (!_output.empty()) {
        feed_model(kSliceBytes);
        if (budget.nsecsElapsed() >= budget_ns) break;
    }
    const qsizetype fed = before - _output.pending();
    // The screen's pace: while output waited since the last turn, the paints and other events between the
    // turns delay it as much as the model's own work does.
    const qint64 spent = _waited_since_last_turn ? _since_last_turn.nsecsElapsed() : budget.nsecsElapsed();
    if (fed >= kPaceSampleBytes) {
        const double pace = static_cast<double>(spent) / static_cast<double>(fed);
        _ns_per_byte += kPaceWeight * (pace - _ns_per_byte);
    }
    _since_last_turn.start();
    _waited_since_last_turn = !_output.empty();
    update_behind();
    return_memory_when_idle(fed);
    if (_output.empty()) {
        _timer.stop();
    } else if (!_timer.isActive()) {
        _timer.start();
    }
    _fed();
}

}  // namespace marivelt
