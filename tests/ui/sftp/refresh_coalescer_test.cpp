#include "ui/sftp/refresh_coalescer.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace marivelt {
namespace {

using namespace std::chrono_literals;

// Time as the test moves it: each scheduled end of an interval waits until elapse() runs it.
class ManualTime {
public:
    explicit ManualTime(RefreshCoalescer& coalescer) {
        coalescer.set_schedule([this](std::chrono::milliseconds delay, std::function<void()> fire) {
            EXPECT_EQ(delay, 500ms);
            _due.push_back(std::move(fire));
        });
    }
    // Ends the interval that is running; false when none is.
    bool elapse() {
        if (_due.empty()) return false;
        std::function<void()> fire = std::move(_due.front());
        _due.pop_front();
        fire();
        return true;
    }
    int scheduled() const { return static_cast<int>(_due.size()); }

private:
    std::deque<std::function<void()>> _due;
};

TEST(RefreshCoalescer, FirstRequestRefreshesAtOnceTheRestOnceAtTheEndOfTheInterval) {
    int refreshes = 0;
    RefreshCoalescer coalescer([&] { ++refreshes; }, 500ms);
    ManualTime time(coalescer);
    coalescer.request();
    EXPECT_EQ(refreshes, 1);
    for (int i = 0; i < 1000; ++i) coalescer.request();
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(time.scheduled(), 1);
    ASSERT_TRUE(time.elapse());
    EXPECT_EQ(refreshes, 2);  // the thousand requests, as one
    // That refresh opened an interval of its own; with nothing asked meanwhile it ends quietly.
    ASSERT_TRUE(time.elapse());
    EXPECT_EQ(refreshes, 2);
    EXPECT_FALSE(time.elapse());
    // Quiet again: the next request is served at once.
    coalescer.request();
    EXPECT_EQ(refreshes, 3);
}

TEST(RefreshCoalescer, ALateRequestIsNeverLeftWithoutARefresh) {
    int refreshes = 0;
    RefreshCoalescer coalescer([&] { ++refreshes; }, 500ms);
    ManualTime time(coalescer);
    coalescer.request();
    ASSERT_TRUE(time.elapse());
    coalescer.request();  // the interval has ended: served at once
    EXPECT_EQ(refreshes, 2);
    coalescer.request();
    ASSERT_TRUE(time.elapse());
    EXPECT_EQ(refreshes, 3);
    while (time.elapse()) {
    }
    EXPECT_EQ(refreshes, 3);
}

}  // namespace
}  // namespace marivelt
