/*
 * Checks that the permissions dialog keeps its octal field and its check boxes in step, and that
 * the server gets the mode they show. The first tests need no session: they build the dialog from
 * a mode and read it back, type digits or click boxes. The later ones press Apply on a real
 * session, wait for the toast that reports the result, and read the mode back from the server.
 * They also cover refused changes, the refresh callback, and the way the file pane finds the
 * starting mode.
 */
#include "ui/sftp/panes/chmod_dialog.h"

#include "ui/sftp/panes/file_browser.h"
#include "ui/sftp/panes/remote_file_model.h"
#include "ui/sftp/remote_session_suite.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace marivelt {
namespace {

using test::run_task;
using test::run_value;

// Returns the keys of the ticked boxes, special bits last, joined by spaces. Tests compare the
// whole string, so a box that is ticked by mistake fails them just as a missing one does.
QString ticked(const ChmodDialog& dialog) {
    QStringList keys;
    for (const QString& key : ChmodDialog::bit_keys() + ChmodDialog::special_keys()) {
        if (dialog.check_box(key)->isChecked()) keys << key;
    }
    return keys.join(' ');
}

// mode may carry file type bits, as a server status does; applied is what remains of it to send.
struct StartCase {
    quint32 mode;
    const char* field;
    const char* boxes;
    quint32 applied;
};

TEST(ChmodDialogTest, StartModeShowsEveryBitAndApplySendsWhatIsShown) {
    // Only the low twelve bits count: 0100644 is a regular file and gives 0644, 041777 is a folder
    // and gives 1777. The leading digit holds the special bits, 4 for su, 2 for sg and 1 for st.
    const StartCase cases[] = {
        {0100644, "0644", "ur uw gr or", 0644},
        {041777, "1777", "ur uw ux gr gw gx or ow ox st", 01777},
        {0, "0000", "", 0},
        {0104755, "4755", "ur uw ux gr gx or ox su", 04755},
        {0102750, "2750", "ur uw ux gr gx sg", 02750},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(QString::number(c.mode, 8).toStdString());
        const ChmodDialog dialog(nullptr, QStringLiteral("/srv/x"), c.mode);
        EXPECT_EQ(dialog.octal_field()->text(), c.field);
        EXPECT_EQ(ticked(dialog), c.boxes);
        EXPECT_EQ(dialog.mode_to_apply(), c.applied);
    }
}

struct TypedCase {
    const char* typed;
    QStringList fields;  // after each key
    const char* boxes;
};

TEST(ChmodDialogTest, TypedDigitsShiftInFromTheRightAndInvalidTextChangesNothing) {
    // From an empty field, 7, 5, 5 shows 0007, 0075, 0755. The digit 8 is not octal, so it stays
    // in the field as typed while the boxes keep showing 0644.
    const TypedCase cases[] = {
        {"755", {"0007", "0075", "0755"}, "ur uw ux gr gx or ox"},
        {"4755", {"0004", "0047", "0475", "4755"}, "ur uw ux gr gx or ox su"},
        {"8", {"8"}, "ur uw gr or"},
    };
    for (const TypedCase& c : cases) {
        SCOPED_TRACE(c.typed);
        ChmodDialog dialog(nullptr, QStringLiteral("/srv/x"), 0100644);
        QLineEdit* field = dialog.octal_field();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        EXPECT_EQ(ticked(dialog), "ur uw gr or");  // an empty field is not a number
        QStringList seen;
        for (const char key : QByteArray(c.typed)) {
            // One key at a time, because the field rewrites its text after each digit and the next
            // key acts on the result.
            QTest::keyClick(field, key);
            seen << field->text();
        }
        EXPECT_EQ(seen, c.fields);
        EXPECT_EQ(ticked(dialog), c.boxes);
    }
}

TEST(ChmodDialogTest, BoxesRewriteTheField) {
    ChmodDialog dialog(nullptr, QStringLiteral("/srv/x"), 0644);
    // 0644 without the owner's write bit 0200 is 0444; the execute bit for others then adds 1.
    dialog.check_box("uw")->click();
    EXPECT_EQ(dialog.octal_field()->text(), "0444");
    dialog.check_box("ox")->click();
    EXPECT_EQ(dialog.octal_field()->text(), "0445");
    EXPECT_EQ(dialog.mode_to_apply(), 0445u);
}

// Runs the dialog against the session of the base suite; a new toast is the sign that the server
// has answered.
class ChmodDialogServerTest : public test::RemoteSessionSuite {
protected:
    // Applies `dialog` and waits until its change has reported.
    void apply(ChmodDialog* dialog) {
        // Counted before the click, so that toasts from earlier changes do not end the wait.
        const qsizetype before = toasts().size();
        dialog->button_box()->button(QDialogButtonBox::Apply)->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return toasts().size() > before; }, 20000));
        // Leaves the event loop time for what follows the toast, such as the refresh or the
        // deletion of the dialog, which tests check right afterwards. The dialog may be gone by
        // now, so it must not be used here.
        QTest::qWait(50);
    }
};

TEST_F(ChmodDialogServerTest, ApplyKeepsStickySetUserAndSetGroupBits) {
    const QString folder = base + "/shared";
    ASSERT_EQ(run_task(session->mkdir(folder)), QString());
    ASSERT_EQ(run_task(session->chmod(folder, 01777)), QString());
    const QString tool = put("tool", "#!/bin/sh\n");
    ASSERT_EQ(run_task(session->chmod(tool, 04755)), QString());

    int refreshed = 0;
    // Counts when it is called, not when the task is awaited: the outer lambda is a plain
    // function, and the inner coroutine captures nothing that could dangle.
    auto refresh = [&refreshed]() -> QCoro::Task<> {
        ++refreshed;
        return []() -> QCoro::Task<> { co_return; }();
    };
    auto* unchanged = new ChmodDialog(session, folder, remote_mode(folder), nullptr, refresh);
    apply(unchanged);
    // The mask drops the file type bits, leaving the permissions and the three special bits.
    EXPECT_EQ(remote_mode(folder) & 07777, 01777u);
    EXPECT_EQ(toasts().last(), "Permissions changed to 1777");

    auto* other_exec_off = new ChmodDialog(session, tool, remote_mode(tool), nullptr, refresh);
    other_exec_off->check_box("ox")->click();
    apply(other_exec_off);
    EXPECT_EQ(remote_mode(tool) & 07777, 04754u);
    EXPECT_EQ(toasts().last(), "Permissions changed to 4754");
    // One refresh for each successful change, including the first, which sent the mode the folder
    // already had.
    EXPECT_EQ(refreshed, 2);
    // A dialog built directly does not delete itself after Apply, unlike the one the pane opens,
    // so the test has to.
    delete unchanged;
    delete other_exec_off;
}

// The special bits are boxes like the others: cleared or set, the server gets what the dialog shows.
TEST_F(ChmodDialogServerTest, SpecialBitsAreClearedAndSetAsShown) {
    // Each row either types four digits or clicks one box. Typing 0755 over 4755 must clear
    // set-user-ID, so the leading 0 counts as a value and not as padding.
    const struct {
        const char* name;
        quint32 start;
        const char* typed;  // into the emptied field; null to tick `box` instead
        const char* box;
        quint32 expected;
    } cases[] = {
        {"type 0755 on 4755", 04755, "0755", nullptr, 0755},
        {"type 4755 on 0755", 0755, "4755", nullptr, 04755},
        {"clear sticky", 01777, nullptr, "st", 0777},
        {"set set-group-id", 0750, nullptr, "sg", 02750},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = put(c.name, "x");
        ASSERT_EQ(run_task(session->chmod(file, c.start)), QString());
        auto* dialog = new ChmodDialog(session, file, remote_mode(file));
        if (c.typed) {
            // Emptied first, so that none of the old digits is left to shift along with the new
            // ones.
            dialog->octal_field()->selectAll();
            QTest::keyClick(dialog->octal_field(), Qt::Key_Backspace);
            QTest::keyClicks(dialog->octal_field(), c.typed);
        } else {
            dialog->check_box(c.box)->click();
        }
        EXPECT_EQ(dialog->octal_field()->text(), ChmodDialog::four_digits(c.expected));
        apply(dialog);
        EXPECT_EQ(remote_mode(file) & 07777, c.expected);
        EXPECT_EQ(toasts().last(), "Permissions changed to " + ChmodDialog::four_digits(c.expected));
        delete dialog;
    }
}

// Enter, from the box just ticked or from the field, applies the change: it never throws it away.
TEST_F(ChmodDialogServerTest, EnterAppliesWhatWasJustTicked) {
    const QString file = put("entered", "x");
    ASSERT_EQ(run_task(session->chmod(file, 0644)), QString());
    auto* dialog = new ChmodDialog(session, file, remote_mode(file));
    dialog->show();
    // The dialog is really shown here, because the key press has to travel from the focused box to
    // the dialog.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QCheckBox* box = dialog->check_box("ux");
    box->setFocus(Qt::MouseFocusReason);
    box->click();
    const qsizetype before = toasts().size();
    // A check box does not act on Return itself; the dialog passes it to its default button, so
    // this fails if that button is not Apply.
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toasts().size() > before; }, 20000)) << "Enter started no change";
    // 0644 with the owner's execute bit 0100 added is 0744.
    EXPECT_EQ(toasts().last(), "Permissions changed to 0744");
    EXPECT_EQ(remote_mode(file) & 07777, 0744u);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    delete dialog;
}

TEST_F(ChmodDialogServerTest, RefusedChangeIsToastedAndNotRefreshed) {
    int refreshed = 0;
    auto refresh = [&refreshed]() -> QCoro::Task<> {
        ++refreshed;
        return []() -> QCoro::Task<> { co_return; }();
    };
    // The root folder belongs to root; its own mode is sent, so nothing could change even if it went through.
    ChmodDialog denied(session, "/", remote_mode("/"), nullptr, refresh);
    apply(&denied);
    EXPECT_EQ(toasts().last(), "Permission denied");
    EXPECT_FALSE(denied.isVisible());
    // Apply accepts the dialog whatever the server answers, so the toast is the only report of a
    // failure.
    EXPECT_EQ(denied.result(), QDialog::Accepted);

    // A missing path fails for another reason than denied access, and its toast carries the "chmod
    // failed: " prefix instead.
    ChmodDialog missing(session, base + "/gone", 0644, nullptr, refresh);
    apply(&missing);
    EXPECT_TRUE(toasts().last().startsWith("chmod failed: ")) << toasts().last().toStdString();
    EXPECT_EQ(refreshed, 0);
}

TEST_F(ChmodDialogServerTest, OpensFromTheRemotePaneAndRelistsAfterApply) {
    const QString folder = base + "/drop";
    ASSERT_EQ(run_task(session->mkdir(folder)), QString());
    ASSERT_EQ(run_task(session->chmod(folder, 01777)), QString());
    auto* browser = new FileBrowser(session, &window);
    ASSERT_EQ(run_task(browser->navigate()), QString());
    ASSERT_EQ(browser->model()->rowCount(), 1);
    // The listing does not show the sticky bit, yet the dialog below starts at 1777, so its mode
    // has to come from a status query and not from this string.
    EXPECT_EQ(browser->model()->entry(0).permissions, "drwxrwxrwx");
    browser->open_permissions(browser->model()->entry(0));

    ChmodDialog* dialog = nullptr;
    // The dialog opens only after that query has been answered, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = window.findChild<ChmodDialog*>()) != nullptr; }, 20000));
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->octal_field()->text(), "1777");
    dialog->check_box("ow")->click();
    QPointer<ChmodDialog> closing = dialog;
    apply(dialog);
    // The pane's dialog deletes itself once applied, so dialog must not be used from here on.
    EXPECT_TRUE(closing.isNull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->model()->entry(0).permissions == "drwxrwxr-x"; }, 20000));
    // 1777 without the write bit 2 for others is 1775; the sticky bit stays.
    EXPECT_EQ(remote_mode(folder) & 07777, 01775u);
}

TEST_F(ChmodDialogServerTest, PaneStartsAt0644WithoutAStatusAndToastsAFailedQuery) {
    ASSERT_EQ(run_task(session->mkdir(base + "/closed")), QString());
    ASSERT_EQ(run_task(session->chmod(base + "/closed", 0)), QString());
    FileBrowser browser(session, &window);
    FileEntry gone;
    gone.name = "gone";
    gone.path = base + "/gone";
    // Nothing exists at this path, so there is no mode to start from and the dialog opens with the
    // default.
    browser.open_permissions(gone);
    ChmodDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = window.findChild<ChmodDialog*>()) != nullptr; }, 20000));
    EXPECT_EQ(dialog->octal_field()->text(), "0644");
    // Removed now, so that the search at the end can find only a dialog opened by the second
    // query.
    delete dialog;

    FileEntry hidden_behind;
    hidden_behind.name = "x";
    // The folder has mode 0, so the query for a path inside it fails with an error, unlike the
    // plain absence above, and no dialog may open.
    hidden_behind.path = base + "/closed/x";
    const qsizetype before = toasts().size();
    browser.open_permissions(hidden_behind);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toasts().size() > before; }, 20000));
    EXPECT_TRUE(toasts().last().startsWith("Cannot open permissions dialog: ")) << toasts().last().toStdString();
    EXPECT_EQ(window.findChild<ChmodDialog*>(), nullptr);
    // Mode 0 keeps even the owner from listing the folder, so access is given back before the test
    // ends.
    run_task(session->chmod(base + "/closed", 0755));
}

}  // namespace
}  // namespace marivelt
