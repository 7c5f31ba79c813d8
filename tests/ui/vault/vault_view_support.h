#pragma once

#include "core/secrets/keychain.h"
#include "ui/dialogs/dialog_test_support.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

#include <functional>
#include <memory>

namespace marivelt::testing {

inline constexpr const char* MASTER = "master-pw";

// An unlocked vault with its keychain.
class UnlockedVaultFixture : public VaultFixture {
protected:
    void SetUp() override {
        VaultFixture::SetUp();
        store->set_master_password(MASTER);
        keychain = std::make_unique<Keychain>(*database, *store);
    }

    std::unique_ptr<Keychain> keychain;
};

// The error line of a dialog that need not be on screen; empty while it is hidden.
inline QString shown_error(QWidget* dialog) {
    auto* label = dialog->findChild<QLabel*>(QStringLiteral("error"));
    EXPECT_NE(label, nullptr);
    return label && !label->isHidden() ? label->text() : QString();
}

// Runs `handle` on the next open menu; the handler triggers an entry or closes it.
inline void on_next_popup(std::function<void(QMenu*)> handle) {
    auto* timer = new QTimer();
    timer->setInterval(5);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, ticks, handle = std::move(handle)] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()); menu && menu->isVisible()) {
            timer->stop();
            timer->deleteLater();
            handle(menu);
        } else if (++*ticks > 1000) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no menu appeared";
        }
    });
    timer->start();
}

inline QStringList entries(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) texts << action->text();
    }
    return texts;
}

// Picks the entry of that text (after the menu has closed, as a click would).
inline void choose(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            menu->close();
            action->trigger();
            return;
        }
    }
    ADD_FAILURE() << "no entry " << text.toStdString();
    menu->close();
}

// Answers the next message box with `button`, keeping its text in `text` when given.
inline void answer_next_box(QMessageBox::StandardButton button, QString* text = nullptr, QString* title = nullptr,
                            QWidget* except = nullptr) {
    on_next<QMessageBox>(
        [button, text, title](QMessageBox* box) {
            if (text) *text = box->text();
            if (title) *title = box->windowTitle();
            box->button(button)->click();
        },
        except);
}

// Answers the next message box as a user who takes the highlighted answer does: with Return.
inline void press_return_on_next_box(QString* text = nullptr, QWidget* except = nullptr) {
    on_next<QMessageBox>(
        [text](QMessageBox* box) {
            if (text) *text = box->text();
            QTest::keyClick(box, Qt::Key_Return);
        },
        except);
}

// Chooses `path` in the next file dialog, or cancels it when the path is empty.
inline void choose_file_next(const QString& path, QString* proposed = nullptr, QWidget* except = nullptr) {
    on_next<QFileDialog>(
        [path, proposed](QFileDialog* dialog) {
            if (proposed) {
                const QStringList selected = dialog->selectedFiles();
                *proposed = selected.isEmpty() ? QString() : QFileInfo(selected.first()).fileName();
            }
            if (path.isEmpty()) return dialog->reject();
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept();
        },
        except);
}

// Types `text` into the next input dialog and accepts it, or cancels when `text` is null.
inline void answer_next_input(const std::optional<QString>& text, QString* prompt = nullptr, bool* masked = nullptr) {
    on_next<QInputDialog>([text, prompt, masked](QInputDialog* dialog) {
        if (prompt) *prompt = dialog->labelText();
        if (masked) *masked = dialog->textEchoMode() == QLineEdit::Password;
        if (!text) return dialog->reject();
        dialog->setTextValue(*text);
        dialog->accept();
    });
}

}  // namespace marivelt::testing
