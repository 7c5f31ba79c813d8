// A vault left locked at start-up ("Skip") is unlocked later from the palette or the top bar's lock, and a
// lock or an unlock at run time reaches the top bar and every vault section.
#include "app/application_controller.h"
#include "app/controller_test_support.h"
#include "base/config.h"
#include "core/models/host.h"
#include "core/records/vault.h"
#include "core/secrets/credential_store.h"
#include "ui/command_palette.h"
#include "ui/dialogs/master_password_dialog.h"
#include "ui/main_window.h"
#include "ui/top_bar.h"
#include "ui/vault/hosts/host_list_widget.h"
#include "ui/vault/vault_page.h"
#include "ui/vault/vault_unlock.h"
#include "ui/widgets/toast.h"
#include "utils/worker_pool.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

const QString MASTER = QStringLiteral("master-password");

// Answers the first master-password dialog that opens by typing the password and Enter, as a user does.
class UnlockAnswer {
public:
    explicit UnlockAnswer(QString password) : _password(std::move(password)) {
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<MasterPasswordDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || _answered) return;
            _answered = true;
            QWidget* field = dialog->focusWidget();
            ASSERT_NE(qobject_cast<QLineEdit*>(field), nullptr) << "the password field has the keyboard";
            QTest::keyClicks(field, _password);
            QTest::keyClick(field, Qt::Key_Return);
        });
        _timer.start();
    }
    bool answered() const { return _answered; }

private:
    QString _password;
    QTimer _timer;
    bool _answered = false;
};

// The store has a master password and the user chose "Skip".
bool skip_unlock(CredentialStore& store) {
    store.set_master_password(MASTER);
    store.lock();
    return false;
}

bool offers_unlock(ApplicationController& controller) {
    for (const PaletteItem& item : controller.build_palette_items()) {
        if (item.title == QStringLiteral("Unlock Vault")) return true;
    }
    return false;
}

QPushButton* generate_key_button(VaultPage& page) {
    return page.section(QStringLiteral("keychain"))->findChild<QPushButton*>(QStringLiteral("generateKeyBtn"));
}

struct SkippedStart {
    QTemporaryDir dir;
    ConfigManager config{dir.path()};
    WorkerPool workers;
    ApplicationController controller{config, workers, skip_unlock};
    MainWindow* window = nullptr;

    SkippedStart() {
        test::start_core_services(controller);
        window = &controller.build_main_window();
        controller.show_main_window();
        window->activateWindow();
    }
    ~SkippedStart() { ToastManager::instance().set_parent(nullptr); }
};

}  // namespace

TEST(VaultUnlockWiring, AfterSkipThePaletteUnlocksAndEverySectionComesAlive) {
    SkippedStart start;
    ApplicationController& controller = start.controller;
    MainWindow& window = *start.window;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    VaultPage& vault = *controller.vault_page();
    TopBar& bar = *window.top_bar();
    ASSERT_FALSE(controller.credential_store().is_unlocked());
    EXPECT_TRUE(bar.unlock_button()->isVisible());
    EXPECT_FALSE(vault.host_list()->new_button()->isEnabled());
    EXPECT_FALSE(generate_key_button(vault)->isEnabled());
    EXPECT_TRUE(offers_unlock(controller));

    // From the keyboard alone: the palette, the entry, the password.
    bar.navigate_to(TopBar::PAGE_CONNECTIONS);
    QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    CommandPalette& palette = *controller.command_palette();
    ASSERT_TRUE(QTest::qWaitFor([&] { return palette.isVisible(); }, 10000));
    QTest::keyClicks(palette.search_field(), QStringLiteral("unlock"));
    ASSERT_NE(palette.result_list()->currentItem(), nullptr);
    EXPECT_TRUE(palette.result_list()->currentItem()->text().contains(QStringLiteral("Unlock Vault")));
    UnlockAnswer answer(MASTER);
    QTest::keyClick(palette.search_field(), Qt::Key_Return);
    ASSERT_TRUE(answer.answered());

    EXPECT_TRUE(controller.credential_store().is_unlocked());
    EXPECT_FALSE(bar.unlock_button()->isVisible());
    // The host list rebuilds on its timer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return vault.host_list()->new_button()->isEnabled(); }, 10000));
    EXPECT_TRUE(generate_key_button(vault)->isEnabled());
    EXPECT_FALSE(offers_unlock(controller));

    // A lock made elsewhere at run time, told through the same piece.
    controller.credential_store().lock();
    controller.vault_unlock()->announce();
    EXPECT_TRUE(bar.unlock_button()->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !vault.host_list()->new_button()->isEnabled(); }, 10000));
    EXPECT_FALSE(generate_key_button(vault)->isEnabled());
}

TEST(VaultUnlockWiring, TheTopBarLockOpensTheDialogAndAWrongPasswordKeepsItLocked) {
    SkippedStart start;
    ApplicationController& controller = start.controller;
    TopBar& bar = *start.window->top_bar();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(start.window));
    ASSERT_TRUE(bar.unlock_button()->isVisible());

    // A wrong password keeps the dialog open; Escape then leaves it, still locked.
    bool saw_refusal = false;
    QTimer driver;
    driver.setInterval(10);
    int step = 0;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<MasterPasswordDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || dialog->is_busy()) return;
        auto* field = qobject_cast<QLineEdit*>(dialog->focusWidget());
        if (!field) return;
        if (step == 0) {
            step = 1;
            QTest::keyClicks(field, QStringLiteral("wrong-password"));
            QTest::keyClick(field, Qt::Key_Return);
        } else if (step == 1 && field->hasSelectedText()) {
            // The refusal selects the typed text for typing again.
            saw_refusal = true;
            step = 2;
            dialog->reject();
        }
    });
    driver.start();
    bar.unlock_button()->click();
    EXPECT_TRUE(saw_refusal);
    EXPECT_FALSE(controller.credential_store().is_unlocked());
    EXPECT_TRUE(bar.unlock_button()->isVisible());
    EXPECT_EQ(controller.vault_unlock()->dialog(), nullptr);

    step = 3;  // the driver stays quiet from here
    UnlockAnswer answer(MASTER);
    bar.unlock_button()->click();
    ASSERT_TRUE(answer.answered());
    EXPECT_TRUE(controller.credential_store().is_unlocked());
    EXPECT_FALSE(bar.unlock_button()->isVisible());
}
