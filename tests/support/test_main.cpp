#include <QApplication>

#include <gtest/gtest.h>

// Every test binary owns one QApplication (offscreen under ctest), so widget,
// timer and signal tests can run in any of them.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Reports the thread sanitizer cannot judge, because both sides live inside Qt, which is
// not built with it: objects Qt hands from one thread to another under its own
// futex-based locks. Here, in the one object every test links, so the hook is kept.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return
        // a queued call's event, allocated by the poster and freed by the receiver
        "race:QMetaMethod::invoke\n"
        // a job handed to a thread pool, created by the submitter and run and freed by a pool thread
        "race:QRunnable::create\n"
        "race:QThreadPoolPrivate::enqueueTask\n"
        // a future's continuation, attached by one thread and run by the one finishing the job
        "race:QFutureInterfaceBase::runContinuation\n";
}

// The longest access history, so the poster's side of such a report keeps its stack and
// the suppression above can recognise it.
extern "C" const char* __tsan_default_options() {
    return "history_size=7";
}
#endif
