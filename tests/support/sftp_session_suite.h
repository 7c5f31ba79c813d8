#pragma once

#include "protocols/sftp/sftp_session.h"
#include "protocols/ssh/connection.h"
#include "support/sshd_suite.h"
#include "utils/worker_pool.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace marivelt::test {

// An SFTP session over the suite's sshd, opened for each test with a remote folder of the
// test's own name (`base`) and an empty local folder (`local`, canonically `lbase`).
class SftpSessionSuite : public SshdSuite {
protected:
    void SetUp() override;
    void TearDown() override;
    // Runs a shell command on the server as the test user.
    QByteArray remote(const QString& command);

    WorkerPool workers;
    std::unique_ptr<SSHConnection> connection;
    std::shared_ptr<SFTPSession> session;
    QString base;
    QTemporaryDir local;
    QString lbase;
};

}  // namespace marivelt::test
