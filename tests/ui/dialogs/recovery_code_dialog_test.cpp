/*
 * Checks the dialog that shows a recovery code and insists that the user confirms having saved it.
 * The first test covers the text and the copy button. The other two cover the rule that ties them
 * together: until the box is ticked no way of closing works, and once it is ticked both OK and
 * Escape do.
 */
#include "ui/dialogs/recovery_code_dialog.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {
const QString CODE = QStringLiteral("ABCDE-FGHJK-LMNPQ-RSTUV-WXYZ2");
}

TEST(RecoveryCodeDialog, ShowsTheCodeOnce) {
    RecoveryCodeDialog dialog(CODE);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Marivelt — Recovery Code"));
    EXPECT_EQ(dialog.size(), QSize(460, 340));
    // No close button is offered in the title bar, in keeping with the refusal to close below.
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(dialog.findChild<QLabel*>("title")->text(), QStringLiteral("Save Your Recovery Code"));
    auto* code = dialog.findChild<QLabel*>("code");
    EXPECT_EQ(code->text(), CODE);
    EXPECT_TRUE(code->textInteractionFlags() & Qt::TextSelectableByMouse);

    auto* copy = dialog.findChild<QPushButton*>("copyBtn");
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), CODE);
    // The button says it copied, then offers the copy again.
    EXPECT_EQ(copy->text(), QStringLiteral("Copied"));
    // Waiting here runs the event loop, which lets the button text change back. The 30 seconds are
    // an upper limit; the wait ends as soon as the text returns.
    ASSERT_TRUE(QTest::qWaitFor([copy] { return copy->text() == QStringLiteral("Copy to clipboard"); }, 30000))
        << "the button never read \"Copy to clipboard\" again";
}

TEST(RecoveryCodeDialog, CannotBeDismissedUntilTicked) {
    RecoveryCodeDialog dialog(CODE);
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* ok = dialog.findChild<QPushButton*>("okBtn");
    auto* check = dialog.findChild<QCheckBox*>("confirmCheck");
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_FALSE(check->isChecked());
    EXPECT_TRUE(ok->isDefault());

    QTest::keyClick(&dialog, Qt::Key_Escape);
    // QWidget::close() returns false when the close event is ignored.
    EXPECT_FALSE(dialog.close());
    dialog.reject();
    // click() does nothing on a disabled button, so this must not accept the dialog.
    ok->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(finished.count(), 0);

    check->click();
    EXPECT_TRUE(ok->isEnabled());
    // Unticking has to disable OK again; a tick does not unlock the dialog for good.
    check->click();
    EXPECT_FALSE(ok->isEnabled());
    check->click();
    ok->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(RecoveryCodeDialog, EscapeClosesOnceTicked) {
    RecoveryCodeDialog dialog(CODE);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.findChild<QCheckBox*>("confirmCheck")->click();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
}
