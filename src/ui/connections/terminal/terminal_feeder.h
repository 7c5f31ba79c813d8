#pragma once

#include "ui/connections/terminal/terminal_output_queue.h"

#include <QByteArray>
#include <QTimer>

#include <functional>

namespace marivelt {

namespace terminal {
class MVTStream;
}

// Hands received output to the screen model within time budgets, so paints, keys and resizes get their
// turn during a flood, while a producer far ahead is caught up and memory stays bounded.
class TerminalFeeder {
public:
    // `fed` runs after every turn that fed the model.
    TerminalFeeder(terminal::MVTStream& stream, std::function<void()> fed);

    void push(const QByteArray& data);
    // Received output still waiting for the model.
    qsizetype pending() const { return _output.pending(); }

private:
    // Feeds the model the waiting output for one time budget and schedules the rest.
    void feed_backlog();
    void feed_model(qsizetype bytes);

    terminal::MVTStream& _stream;
    std::function<void()> _fed;
    TerminalOutputQueue _output;  // received output not yet fed to the model
    QTimer _timer;
};

}  // namespace marivelt
