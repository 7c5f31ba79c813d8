// Servers whose folder listings never end, with entries or without, or that answer the opening
// of a listing with something else than a handle: the listing is refused with a clear message
// instead of growing without bound, waiting for ever or passing for an empty folder.

#include "protocols/sftp/sftp_session.h"

#include "protocols/ssh/ssh_test_support.h"
#include "support/sshd_fixture.h"

#include <gtest/gtest.h>

namespace marivelt {
namespace {

using test::run_task;

TEST(SftpEndlessListing, ListingWithoutEndIsRefused) {
    const struct {
        const char* argument;
        const char* message;
    } cases[] = {
        {"many", "/: the folder lists more than 1000000 entries"},
        {"empty", "/: the server does not end the listing"},
        {"opendir-name", "/: the server answered the listing without a handle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        test::SshdFixture::Options options;
        options.sftp_server = QStringLiteral(MARIVELT_BROKEN_SFTP_SERVER " ") + c.argument;
        test::SshdFixture sshd(options);
        if (!sshd.start()) GTEST_SKIP() << qPrintable(sshd.error());
        WorkerPool workers;
        SSHConnection connection(test::key_parameters(sshd, false), workers);
        ASSERT_EQ(test::connect_and_wait(connection), QString());
        SFTPSession session(connection.transport(), workers);
        ASSERT_EQ(run_task(session.open()), QString());
        QString failure;
        test::run_value(session.list_dir("/"), &failure);
        EXPECT_EQ(failure, c.message);
        connection.close();
    }
}

}  // namespace
}  // namespace marivelt
