/*
 * Puts the suite's SFTP session into the test's own folder and offers short helpers to write, read
 * and stat remote files there and to list the toast texts. SetUp enters the folder first and then
 * hands the window to the toast manager, and TearDown takes it back before the base class runs its
 * own. Each remote helper runs its task to the end, so a test can check the outcome on the next
 * line.
 */
#pragma once

#include "protocols/ssh/ssh_test_support.h"
#include "support/sftp_session_suite.h"
#include "ui/widgets/toast.h"

#include <QList>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace marivelt::test {

// An open SFTP session on the suite's sshd, in its fresh folder named after the test, and a
// window that catches the toasts.
class RemoteSessionSuite : public SftpSessionSuite {
protected:
    void SetUp() override {
        SftpSessionSuite::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it is
        // checked here before the session is used.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(run_value(session->cd(base)), base);
        ToastManager::instance().set_parent(&window);
    }
    void TearDown() override {
        // The manager is a singleton that outlives the test, so it must let go of the window
        // before the window is destroyed.
        ToastManager::instance().set_parent(nullptr);
        SftpSessionSuite::TearDown();
    }

    QString put(const QString& name, const QByteArray& bytes) {
        EXPECT_EQ(run_task(session->write_file(base + "/" + name, bytes)), QString());
        return base + "/" + name;
    }
    QByteArray remote_bytes(const QString& path) { return run_value(session->read_file(path)); }
    quint32 remote_mode(const QString& path) {
        const std::optional<SftpAttributes> attributes = run_value(session->stat(path));
        // 0 stands both for a failed stat and for a server that sent no permissions.
        return attributes ? attributes->permissions.value_or(0) : 0;
    }
    QStringList toasts() const {
        QStringList messages;
        for (const ToastNotification* toast : window.findChildren<ToastNotification*>()) messages << toast->message();
        return messages;
    }

    QWidget window;
};

}  // namespace marivelt::test
