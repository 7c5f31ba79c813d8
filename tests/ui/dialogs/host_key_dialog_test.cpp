/*
 * Checks the host key question in its two variants, a new key and a changed one, which the last
 * constructor argument selects. The first tests read the labels, sizes and object names of a
 * dialog that is built but not shown. The next ones open it without exec(), so that control stays
 * with the test, send keys or clicks, and read result(). The last test renders the dialog and
 * compares pixels, to tie the filled look to the button that Enter presses.
 */
#include "ui/dialogs/host_key_dialog.h"

#include "support/shown_text.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace marivelt;
using marivelt::testing::shown_text;

namespace {

// Gives a marker text when the label is absent, so that a renamed or dropped label fails the
// comparison instead of crashing the test on a null pointer.
QString label_text(const QDialog& dialog, const char* name) {
    auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

const QString FINGERPRINT = QStringLiteral("SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8");

TEST(HostKeyDialog, NewKeyAsksWithTheHostAndFingerprint) {
    // The mismatch argument is left out here, which gives the new key variant.
    HostKeyDialog dialog(QStringLiteral("db.example"), 2222, QStringLiteral("ssh-ed25519"), FINGERPRINT);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Host Key Verification"));
    EXPECT_EQ(dialog.size(), QSize(500, 260));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(label_text(dialog, "title"), QStringLiteral("New Host Key"));
    EXPECT_EQ(label_text(dialog, "desc"),
              QStringLiteral("The authenticity of host 'db.example:2222' can't be established."));
    EXPECT_EQ(label_text(dialog, "fpLabel"), QStringLiteral("ssh-ed25519 key fingerprint:"));
    EXPECT_EQ(label_text(dialog, "fpValue"), FINGERPRINT);
    EXPECT_TRUE(dialog.findChild<QLabel*>(QStringLiteral("fpValue"))->textInteractionFlags() &
                Qt::TextSelectableByMouse);
    // In a Qt button text a single & marks the shortcut letter and a literal one is written &&, so
    // the comparison is with the text as the user sees it.
    EXPECT_EQ(shown_text(dialog.accept_button()->text()), QStringLiteral("Accept & Connect"));
    EXPECT_EQ(dialog.accept_button()->objectName(), QStringLiteral("acceptBtn"));
    // The variants use different labels: a new key has "title" and no "warning", a changed key the
    // reverse.
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("warning")), nullptr);
}

TEST(HostKeyDialog, ChangedKeyWarns) {
    HostKeyDialog dialog(QStringLiteral("db.example"), 22, QStringLiteral("ssh-rsa"), FINGERPRINT, true);
    EXPECT_EQ(dialog.size(), QSize(500, 320));
    EXPECT_EQ(label_text(dialog, "warning"), QStringLiteral("\u26a0  WARNING: HOST KEY HAS CHANGED!"));
    EXPECT_EQ(label_text(dialog, "mismatchDesc"), QStringLiteral("The host key for db.example:22 has changed.\n"
                                                                 "This could indicate a man-in-the-middle attack.\n"
                                                                 "If you did not expect this change, do NOT connect."));
    EXPECT_EQ(dialog.accept_button()->text(), QStringLiteral("Connect Anyway"));
    // The accept button changes its object name with the variant, so a lookup by name has to know
    // which one is up; accept_button() works for both.
    EXPECT_EQ(dialog.accept_button()->objectName(), QStringLiteral("dangerBtn"));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("title")), nullptr);
}

// A new key, shown to a user who asked to connect, is trusted with Enter; a changed key never is, and
// Escape never trusts either.
TEST(HostKeyDialog, EnterTrustsOnlyANewKey) {
    // Return is the main key and Enter the one on the keypad. Qt reports them as two different
    // keys, so both are tried for each variant.
    struct Case {
        bool mismatch;
        Qt::Key key;
        QDialog::DialogCode result;
    };
    const Case cases[] = {
        {false, Qt::Key_Return, QDialog::Accepted}, {false, Qt::Key_Enter, QDialog::Accepted},
        {false, Qt::Key_Escape, QDialog::Rejected}, {true, Qt::Key_Return, QDialog::Rejected},
        {true, Qt::Key_Enter, QDialog::Rejected},   {true, Qt::Key_Escape, QDialog::Rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mismatch " << c.mismatch << " key " << c.key);
        HostKeyDialog dialog(QStringLiteral("h"), 22, QStringLiteral("ssh-ed25519"), FINGERPRINT, c.mismatch);
        dialog.open();
        // open() returns at once, so pending events are handled here for the new window to become
        // active and give its default button the focus.
        QApplication::processEvents();
        QPushButton* expected_default = c.mismatch ? dialog.reject_button() : dialog.accept_button();
        EXPECT_TRUE(expected_default->isDefault());
        EXPECT_EQ(QApplication::focusWidget(), expected_default);
        // An auto-default button becomes the default one when it gets the focus, and Enter would
        // then press it. For a changed key that must not happen.
        if (c.mismatch) {
            EXPECT_FALSE(dialog.accept_button()->autoDefault());
        }
        QTest::keyClick(QApplication::focusWidget(), c.key);
        // A dialog's result is Rejected from the start, so the result alone would not tell a
        // rejection from a key that did nothing. That the dialog has closed shows that the key was
        // acted on.
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), c.result);
    }
}

TEST(HostKeyDialog, EnterOnConnectAnywayStillRejectsAChangedKey) {
    HostKeyDialog dialog(QStringLiteral("h"), 22, QStringLiteral("ssh-ed25519"), FINGERPRINT, true);
    dialog.open();
    QApplication::processEvents();
    // Even with the focus on Connect Anyway, Return goes to the dialog's default button, Reject,
    // because the focused button is not auto-default.
    dialog.accept_button()->setFocus();
    QTest::keyClick(dialog.accept_button(), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(HostKeyDialog, TabToRejectThenEnterRejectsANewKey) {
    HostKeyDialog dialog(QStringLiteral("h"), 22, QStringLiteral("ssh-ed25519"), FINGERPRINT);
    dialog.open();
    QApplication::processEvents();
    // Accept is the default of a new key when the dialog opens, but moving the focus to Reject
    // must make Return press that one instead.
    dialog.reject_button()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(dialog.reject_button(), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(HostKeyDialog, ClickingAcceptTrusts) {
    HostKeyDialog dialog(QStringLiteral("h"), 22, QStringLiteral("ssh-ed25519"), FINGERPRINT, true);
    dialog.open();
    // A changed key can still be accepted by a deliberate mouse click.
    QTest::mouseClick(dialog.accept_button(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

}  // namespace

namespace {

// Whether a button is drawn filled: the colour beside its left edge, half way down, differs from
// the dialog's background around it.
bool drawn_filled(QDialog& dialog, QPushButton* button) {
    const QImage shot = dialog.grab().toImage();
    // Widget positions are in logical pixels but the image is in device pixels. At a ratio of 2, a
    // button at (100, 200) that is 32 high is sampled inside at (104, 216), which is (208, 432) in
    // the image, and outside at (96, 216), which is (192, 432). The four pixels left of the button
    // must show the background, not a neighbour.
    const qreal ratio = shot.devicePixelRatio();
    const QPoint inside = button->mapTo(&dialog, QPoint(4, button->height() / 2)) * ratio;
    const QPoint outside = button->mapTo(&dialog, QPoint(-4, button->height() / 2)) * ratio;
    return shot.pixel(inside) != shot.pixel(outside);
}

}  // namespace

// The default button, the one Enter presses, is the filled one: Reject for a changed key, Accept for a new one.
TEST(HostKeyDialog, TheDefaultButtonIsTheFilledOne) {
    for (const bool changed : {false, true}) {
        HostKeyDialog dialog(QStringLiteral("db.example.org"), 22, QStringLiteral("ssh-ed25519"),
                             QStringLiteral("SHA256:abc"), changed);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        auto* reject = dialog.findChild<QPushButton*>(QStringLiteral("rejectBtn"));
        auto* accept =
            dialog.findChild<QPushButton*>(changed ? QStringLiteral("dangerBtn") : QStringLiteral("acceptBtn"));
        ASSERT_TRUE(reject && accept);
        // The default is read from the button's state and then checked, so the two pixel checks
        // follow the button Enter really presses.
        QPushButton* default_button = reject->isDefault() ? reject : accept;
        QPushButton* other = default_button == reject ? accept : reject;
        EXPECT_EQ(default_button, changed ? reject : accept);
        EXPECT_TRUE(drawn_filled(dialog, default_button)) << (changed ? "changed key" : "new key");
        EXPECT_FALSE(drawn_filled(dialog, other)) << (changed ? "changed key" : "new key");
    }
}
