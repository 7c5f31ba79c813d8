#include "ui/connections/terminal/terminal_output_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace marivelt;

namespace {

// Takes pieces of at most `max` bytes until the queue is empty; returns the pieces each take handed on.
std::vector<std::string> drain(TerminalOutputQueue& queue, qsizetype max) {
    std::vector<std::string> takes;
    while (!queue.empty()) {
        std::string piece;
        const qsizetype taken =
            queue.take(max, [&](const char* data, std::size_t length) { piece.append(data, length); });
        EXPECT_EQ(taken, qsizetype(piece.size()));
        takes.push_back(piece);
    }
    return takes;
}

}  // namespace

// Output leaves in arrival order, in pieces no larger than asked for, across the chunks it came in.
TEST(TerminalOutputQueue, HandsOnBoundedPiecesInOrderAcrossChunks) {
    struct Case {
        std::vector<QByteArray> chunks;
        qsizetype max;
        std::vector<std::string> takes;
    };
    const std::vector<Case> cases = {
        {{"abcdef"}, 4, {"abcd", "ef"}},
        {{"ab", "cd", "ef"}, 3, {"abc", "def"}},
        {{"abc", "", "d"}, 10, {"abcd"}},  // an empty chunk is nothing to wait for
        {{"abcdefgh", "ij"}, 4, {"abcd", "efgh", "ij"}},
        {{"a", "b", "c"}, 1, {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        TerminalOutputQueue queue;
        qsizetype total = 0;
        for (const QByteArray& chunk : c.chunks) {
            queue.push(chunk);
            total += chunk.size();
        }
        EXPECT_EQ(queue.pending(), total);
        EXPECT_EQ(drain(queue, c.max), c.takes) << "pieces of " << c.max;
        EXPECT_EQ(queue.pending(), 0);
    }
}

// Output that arrives while earlier output is partly taken goes behind it.
TEST(TerminalOutputQueue, LaterOutputWaitsBehindWhatIsLeft) {
    TerminalOutputQueue queue;
    queue.push("hello ");
    std::string seen;
    auto sink = [&](const char* data, std::size_t length) { seen.append(data, length); };
    EXPECT_EQ(queue.take(3, sink), 3);
    queue.push("world");
    EXPECT_EQ(queue.pending(), 8);
    EXPECT_EQ(queue.take(100, sink), 8);
    EXPECT_EQ(seen, "hello world");
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.take(100, sink), 0);
}
