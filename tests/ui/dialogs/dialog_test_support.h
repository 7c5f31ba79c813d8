#pragma once

#include "core/database/database.h"
#include "core/records/host_user_password_manager.h"
#include "core/records/identity_manager.h"
#include "core/secrets/credential_store.h"
#include "utils/crypto.h"
#include "utils/worker_pool.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace marivelt::testing {

// How long the helpers below wait for a window: generous, as a sanitized build on a busy
// machine is slow to show one.
inline constexpr int MODAL_WAIT_MS = 60000;

// Closes every modal window that is up, innermost first, so that each exec() returns.
inline void close_every_modal() {
    for (int guard = 0; guard < 64; ++guard) {
        QWidget* active = QApplication::activeModalWidget();
        if (!active) return;
        if (auto* dialog = qobject_cast<QDialog*>(active)) dialog->reject();
        if (active->isVisible()) active->hide();  // a message box without an escape button keeps itself up
    }
}

// After a helper has failed, closes every modal window until the test ends: one that shows
// later would otherwise wait in its exec() for an answer that never comes, and the test
// would hang rather than fail.
inline void close_modals_until_the_test_ends() {
    close_every_modal();
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    auto* timer = new QTimer();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, test] {
        if (::testing::UnitTest::GetInstance()->current_test_info() != test) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        close_every_modal();
    });
    timer->start();
}

// Runs `handle` on the next modal window of type `Modal`, other than `except`, as soon as it shows.
// Nested dialogs run their own event loops, so the handler is polled from a timer. Only a window of
// the awaited type is taken: a modal dialog the test itself has shown is active too while the
// window it waits for is still to come. `except` is watched through a guard, since a dialog built
// on the stack once `except` is gone may take its very address. When none comes in time, the test
// fails and every modal window is closed, then and until the test ends.
template <typename Modal>
void on_next(std::function<void(Modal*)> handle, QWidget* except = nullptr, int timeout_ms = MODAL_WAIT_MS) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    auto* timer = new QTimer();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout,
                     [timer, test, deadline = QDeadlineTimer(timeout_ms), except = QPointer<QWidget>(except),
                      handle = std::move(handle)] {
                         if (::testing::UnitTest::GetInstance()->current_test_info() != test) {
                             timer->stop();  // the test that waited has ended
                             timer->deleteLater();
                             return;
                         }
                         QWidget* active = QApplication::activeModalWidget();
                         auto* modal = qobject_cast<Modal*>(active);
                         if (modal && active != except.data() && active->isVisible()) {
                             timer->stop();
                             timer->deleteLater();
                             handle(modal);
                         } else if (deadline.hasExpired()) {
                             timer->stop();
                             timer->deleteLater();
                             if (active && active != except.data()) {
                                 ADD_FAILURE() << "no " << Modal::staticMetaObject.className() << " appeared, but a "
                                               << active->metaObject()->className();
                             } else {
                                 ADD_FAILURE() << "no " << Modal::staticMetaObject.className() << " appeared";
                             }
                             close_modals_until_the_test_ends();
                         }
                     });
    timer->start();
}

inline void on_next_modal(std::function<void(QWidget*)> handle, QWidget* except = nullptr,
                          int timeout_ms = MODAL_WAIT_MS) {
    on_next<QWidget>(std::move(handle), except, timeout_ms);
}

// Answers the next modal message box once it is up.
inline void when_message_box_shows(QMessageBox::StandardButton answer, int timeout_ms = MODAL_WAIT_MS) {
    on_next<QMessageBox>([answer](QMessageBox* box) { box->button(answer)->click(); }, nullptr, timeout_ms);
}

template <typename T>
T* child(QWidget* parent, const char* name) {
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The field with that placeholder text.
inline QLineEdit* field(QWidget* parent, const QString& placeholder) {
    for (QLineEdit* edit : parent->findChildren<QLineEdit*>()) {
        if (edit->placeholderText() == placeholder) return edit;
    }
    ADD_FAILURE() << "no field " << placeholder.toStdString();
    return nullptr;
}

inline QString error_line(QWidget* dialog) {
    auto* label = child<QLabel>(dialog, "error");
    return label && label->isVisible() ? label->text() : QString();
}

// Waits until a vault dialog's store call has ended and its result has been handed back.
template <typename Dialog>
requires requires(Dialog& dialog) {
    dialog.is_busy();
}
void settle(Dialog& dialog) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.is_busy(); }, 10000));
}

// Counts the store calls a vault dialog starts: each one turns its submit button off once.
class AttemptCounter : public QObject {
public:
    explicit AttemptCounter(QAbstractButton* submit) : QObject(submit) { submit->installEventFilter(this); }
    int attempts() const { return _attempts; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange && !static_cast<QWidget*>(watched)->isEnabled()) ++_attempts;
        return false;
    }

private:
    int _attempts = 0;
};

// A database and a vault key file in a temporary folder, with cheap key derivations.
class VaultFixture : public ::testing::Test {
protected:
    void SetUp() override {
        set_kdf_iterations_for_testing(1000);
        database = std::make_unique<Database>(dir.filePath("marivelt.db"));
        database->initialize();
        store = std::make_unique<CredentialStore>(*database, dir.filePath("vault.key"));
        identities = std::make_unique<IdentityManager>(*database, *store);
        user_passwords = std::make_unique<HostUserPasswordManager>(*database, *store);
    }
    void TearDown() override { set_kdf_iterations_for_testing(PBKDF2_ITERATIONS); }

    std::unique_ptr<CredentialStore> restarted() {
        return std::make_unique<CredentialStore>(*database, dir.filePath("vault.key"));
    }

    // Ticks the recovery code dialog, checks its code and closes it with OK.
    static void confirm_code(QWidget* dialog, QString* code = nullptr) {
        auto* label = dialog->findChild<QLabel*>("code");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().size(), 29);
        if (code) *code = label->text();
        dialog->findChild<QWidget*>("confirmCheck")->setProperty("checked", true);
        dialog->findChild<QPushButton*>("okBtn")->click();
    }

    QTemporaryDir dir;
    std::unique_ptr<Database> database;
    std::unique_ptr<CredentialStore> store;
    std::unique_ptr<IdentityManager> identities;
    std::unique_ptr<HostUserPasswordManager> user_passwords;
    // Last, so that it ends its jobs before the store they use goes.
    WorkerPool workers{2};
};

}  // namespace marivelt::testing
