/*
 * Sends real signals to its own process and checks who handles them: install() replaces the
 * handler, and the earlier one is back once the signal has been reported or the QuitSignals object
 * is gone. Handlers belong to the whole process, so the objects whose end matters sit in inner
 * blocks.
 */
#include "app/quit_signals.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>

using namespace marivelt;

namespace {

void (*handler_of(int signal_number))(int) {
    // With no new action given, sigaction() only reports the current one.
    struct sigaction current {};
    ::sigaction(signal_number, nullptr, &current);
    return current.sa_handler;
}

}  // namespace

// Each quit signal arrives once as quit_requested on this thread; from then on the
// signals have their default action again, so a second one would end the program.
TEST(QuitSignals, EachQuitSignalRequestsTheQuitOnceAndGivesTheDefaultActionBack) {
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        const auto before = handler_of(signal_number);
        {
            QuitSignals handler;
            // Has to hold before the kill below, which would otherwise end the test program
            // itself.
            ASSERT_TRUE(handler.install());
            EXPECT_NE(handler_of(signal_number), before);
            QSignalSpy requested(&handler, &QuitSignals::quit_requested);
            ASSERT_EQ(::kill(::getpid(), signal_number), 0);
            ASSERT_TRUE(requested.wait(10000));
            ASSERT_EQ(requested.count(), 1);
            EXPECT_EQ(requested.first().first().toInt(), signal_number);
            EXPECT_EQ(handler_of(signal_number), before) << "the handler that was there before is back";
        }
        EXPECT_EQ(handler_of(signal_number), before);
    }
}

TEST(QuitSignals, OneHandlerAtATimeAndTheOldHandlersComeBackWithIt) {
    const auto before = handler_of(SIGTERM);
    {
        QuitSignals first;
        ASSERT_TRUE(first.install());
        QuitSignals second;
        EXPECT_FALSE(second.install()) << "the signals are the first one's";
    }
    EXPECT_EQ(handler_of(SIGTERM), before);
    // Installing works again only because the first object has ended and given the signals up.
    QuitSignals again;
    EXPECT_TRUE(again.install());
}
