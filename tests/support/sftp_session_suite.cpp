/*
 * Opens an SSH connection and an SFTP session over it before each test, and lets go of the session
 * before closing the connection.
 */
#include "support/sftp_session_suite.h"

#include "protocols/ssh/ssh_test_support.h"

#include <QFileInfo>

namespace marivelt::test {

void SftpSessionSuite::SetUp() {
    SshdSuite::SetUp();
    // A skip in the base set-up only returns from that function, so without this check the code
    // below would go on without a usable server.
    if (IsSkipped()) return;
    connection = std::make_unique<SSHConnection>(key_parameters(*sshd, false), workers);
    ASSERT_EQ(connect_and_wait(*connection), QString());
    session = std::make_shared<SFTPSession>(connection->transport(), workers);
    ASSERT_EQ(run_task(session->open()), QString());
    base = sshd->scratch_dir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(run_task(session->mkdir(base)), QString());
    lbase = QFileInfo(local.path()).canonicalFilePath();
}

void SftpSessionSuite::TearDown() {
    session.reset();
    // GoogleTest also runs this after a skipped set-up, when there is no connection.
    if (connection) connection->close();
}

QByteArray SftpSessionSuite::remote(const QString& command) {
    return run_remote(*connection, command);
}

}  // namespace marivelt::test
