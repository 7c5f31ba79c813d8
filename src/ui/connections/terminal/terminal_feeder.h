#pragma once

#include "ui/connections/terminal/terminal_output_queue.h"
#include "utils/retained_memory.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace marivelt {

namespace terminal {
class MVTStream;
}

// Hands received output to the screen model within time budgets, so paints, keys and resizes get their
// turn during a flood, while a producer far ahead is caught up and memory stays bounded. While the waiting
// output is more than about a tenth of a second of the screen's work, it says it is behind, so that the
// connection stops reading and the producer is held back instead of a key's echo waiting behind a backlog.
class TerminalFeeder {
public:
    // `fed` runs after every turn that fed the model; `behind_changed` when the feeder falls behind and when
    // it has caught up again; `return_memory` a while after a burst of output has been fed, once no more came.
    TerminalFeeder(terminal::MVTStream& stream, std::function<void()> fed,
                   std::function<void(bool behind)> behind_changed = {},
                   std::function<void()> return_memory = return_free_memory);

    void push(const QByteArray& data);
    // Received output still waiting for the model.
    qsizetype pending() const { return _output.pending(); }
    bool behind() const { return _behind; }

private:
    // Feeds the model the waiting output for one time budget and schedules the rest.
    void feed_backlog();
    void feed_model(qsizetype bytes);
    // The screen's time for the waiting output, at the pace it has lately taken output.
    qint64 backlog_ns() const;
    void update_behind();
    // After a burst: the buffers its output arrived in were freed between the lines the history keeps.
    void return_memory_when_idle(qsizetype fed);

    terminal::MVTStream& _stream;
    std::function<void()> _fed;
    std::function<void(bool)> _behind_changed;
    std::function<void()> _return_memory;
    qsizetype _fed_since_return = 0;
    bool _behind = false;
    double _ns_per_byte;  // the screen's recent pace
    QElapsedTimer _since_last_turn;
    bool _waited_since_last_turn = false;  // the last turn left output waiting
    TerminalOutputQueue _output;           // received output not yet fed to the model
    QTimer _timer;
    QTimer _return_timer;
};

}  // namespace marivelt
