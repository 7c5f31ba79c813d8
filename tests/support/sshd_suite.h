#pragma once

#include "support/sshd_fixture.h"

#include <gtest/gtest.h>

namespace marivelt::test {

// A test suite over one sshd, started once for all of its tests, on top of the suite's own
// fixture `Base`. When the server cannot start, every test is skipped with the reason; a
// derived SetUp calls this one first and returns when IsSkipped().
template <typename Base = ::testing::Test>
class SshdSuiteOver : public Base {
protected:
    static void SetUpTestSuite() {
        startup_error.clear();
        sshd = new SshdFixture();
        if (!sshd->start()) startup_error = sshd->error();
    }
    static void TearDownTestSuite() {
        delete sshd;
        sshd = nullptr;
    }
    void SetUp() override {
        Base::SetUp();
        if (::testing::Test::IsSkipped()) return;
        if (!startup_error.isEmpty()) GTEST_SKIP() << qPrintable(startup_error);
    }

    static inline SshdFixture* sshd = nullptr;
    static inline QString startup_error;
};

using SshdSuite = SshdSuiteOver<>;

}  // namespace marivelt::test
