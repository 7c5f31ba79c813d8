#pragma once

#include "protocols/sftp/sftp_session.h"
#include "protocols/ssh/ssh_test_support.h"
#include "support/sshd_suite.h"
#include "ui/widgets/toast.h"

#include <QList>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace marivelt::test {

// An open SFTP session on the suite's sshd, in a fresh folder named after the test, and a
// window that catches the toasts.
class RemoteSessionSuite : public SshdSuite {
protected:
    void SetUp() override {
        SshdSuite::SetUp();
        if (IsSkipped()) return;
        connection = std::make_unique<SSHConnection>(key_parameters(*sshd, false), workers);
        ASSERT_EQ(connect_and_wait(*connection), QString());
        session = std::make_shared<SFTPSession>(connection->transport(), workers);
        ASSERT_EQ(run_task(session->open()), QString());
        base = sshd->scratch_dir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(run_task(session->mkdir(base)), QString());
        ASSERT_EQ(run_value(session->cd(base)), base);
        ToastManager::instance().set_parent(&window);
    }
    void TearDown() override {
        ToastManager::instance().set_parent(nullptr);
        session.reset();
        if (connection) connection->close();
    }

    QString put(const QString& name, const QByteArray& bytes) {
        EXPECT_EQ(run_task(session->write_file(base + "/" + name, bytes)), QString());
        return base + "/" + name;
    }
    QByteArray remote_bytes(const QString& path) { return run_value(session->read_file(path)); }
    quint32 remote_mode(const QString& path) {
        const std::optional<SftpAttributes> attributes = run_value(session->stat(path));
        return attributes ? attributes->permissions.value_or(0) : 0;
    }
    QStringList toasts() const {
        QStringList messages;
        for (const ToastNotification* toast : window.findChildren<ToastNotification*>()) messages << toast->message();
        return messages;
    }

    WorkerPool workers;
    std::unique_ptr<SSHConnection> connection;
    std::shared_ptr<SFTPSession> session;
    QString base;
    QWidget window;
};

}  // namespace marivelt::test
