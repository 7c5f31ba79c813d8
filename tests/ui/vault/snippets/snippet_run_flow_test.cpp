/*
 * Checks how a snippet becomes the command that is sent, first through resolve_snippet_script()
 * with scripted answers, then with the real dialogs. The flow asks for placeholder values if there
 * are any, shows the finished command for confirmation, and yields the command or std::nullopt
 * when either question is cancelled. The later tests cover the dialogs themselves and the way
 * hidden characters are marked for display, which must not alter the command.
 */
#include "ui/vault/snippets/snippet_run_flow.h"

#include "core/models/snippet.h"
#include "ui/dialogs/paste_confirm_dialog.h"
#include "ui/vault/snippets/snippet_confirm_dialog.h"
#include "ui/vault/snippets/snippet_variable_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/dialogs/dialog_test_support.h"

using namespace marivelt;

namespace {

Snippet snippet_of(const QString& script, bool sudo = false) {
    Snippet snippet;
    snippet.name = QStringLiteral("job");
    snippet.script = script;
    snippet.run_as_sudo = sudo;
    return snippet;
}

// Dialogs that answer from fixed values and record what they were asked.
struct ScriptedDialogs {
    // std::nullopt stands for a cancelled question, while an empty hash is an answer without
    // values. The two must not be confused.
    std::optional<QHash<QString, QString>> values;
    bool confirm = true;
    // Gets one entry per call, so the tests can check how often a question was put as well as its
    // content.
    std::vector<QStringList> asked;
    std::vector<QString> confirmed;
    QString target;

    // The returned callbacks capture `this`, so the object must outlive them and stay in place
    // while they are in use.
    SnippetRunDialogs dialogs() {
        return {[this](const QStringList& names) {
                    asked.push_back(names);
                    return values;
                },
                [this](const QString&, const QString& command, const QString& shown_target) {
                    confirmed.push_back(command);
                    target = shown_target;
                    return confirm;
                }};
    }
};

QPushButton* button(QWidget* dialog, const QString& text) {
    for (QPushButton* candidate : dialog->findChildren<QPushButton*>()) {
        if (candidate->text() == text) return candidate;
    }
    // ADD_FAILURE because the function returns a value, which rules out the fatal FAIL.
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

}  // namespace

// Runs each script through the whole flow and checks the result, the names asked for and the text
// shown for confirmation.
TEST(SnippetRunFlow, SudoPrefixAndPlaceholdersMakeTheCommand) {
    const QString greek = QString::fromUtf8("όνομα");
    struct Case {
        const char* name;
        QString script;
        bool sudo;
        QHash<QString, QString> values;
        QStringList asked;  // empty: no variable question
        QString command;
    };
    // With the flag set, "sudo " goes before the first line only, and not when the script already
    // begins with the word sudo after any blanks. A name is asked for once, in order of first
    // appearance: {{a}} {{b}} {{a}} asks for a, b and gives 1 2 1. Values are not expanded again:
    // with a = "{{b}}" and b = "x" the result is "echo {{b}} x". Blanks inside the braces make it
    // ordinary text.
    const std::vector<Case> cases = {
        {"sudo added", "apt update", true, {}, {}, "sudo apt update"},
        {"sudo kept", "  sudo apt update", true, {}, {}, "  sudo apt update"},
        {"sudoedit is another word", "sudoedit /etc/hosts", true, {}, {}, "sudo sudoedit /etc/hosts"},
        {"first line only", "apt update\napt upgrade -y", true, {}, {}, "sudo apt update\napt upgrade -y"},
        {"flag off", "apt update", false, {}, {}, "apt update"},
        {"repeated placeholder", "echo {{a}} {{b}} {{a}}", false, {{"a", "1"}, {"b", "2"}}, {"a", "b"}, "echo 1 2 1"},
        {"blanks inside braces", "echo {{ a }}", false, {}, {}, "echo {{ a }}"},
        {"greek name", QStringLiteral("ls {{%1}}").arg(greek), false, {{greek, "/tmp"}}, {greek}, "ls /tmp"},
        {"braces in a value stay", "echo {{a}} {{b}}", false, {{"a", "{{b}}"}, {"b", "x"}}, {"a", "b"}, "echo {{b}} x"},
        {"empty value removes", "rm -rf /tmp/{{dir}}", false, {{"dir", ""}}, {"dir"}, "rm -rf /tmp/"},
        {"sudo before placeholders",
         "{{cmd}} restart",
         true,
         {{"cmd", "systemctl"}},
         {"cmd"},
         "sudo systemctl restart"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDialogs scripted;
        scripted.values = c.values;
        const std::optional<QString> command =
            resolve_snippet_script(snippet_of(c.script, c.sudo), ACTIVE_TERMINAL_TARGET, scripted.dialogs());
        EXPECT_EQ(command, c.command);
        if (c.asked.isEmpty()) {
            EXPECT_TRUE(scripted.asked.empty()) << "straight to the confirmation";
        } else {
            ASSERT_EQ(scripted.asked.size(), 1u);
            EXPECT_EQ(scripted.asked.front(), c.asked);
        }
        // Compares the whole list, so the confirmation must come exactly once and with the very
        // text that is returned.
        EXPECT_EQ(scripted.confirmed, std::vector<QString>{c.command}) << "the confirmation shows what is sent";
        EXPECT_EQ(scripted.target, "active terminal");
    }
}

TEST(SnippetRunFlow, CancelInEitherQuestionGivesNothing) {
    ScriptedDialogs cancelled_values;
    cancelled_values.values = std::nullopt;
    EXPECT_EQ(resolve_snippet_script(snippet_of("ping {{host}}"), BROADCAST_TARGET, cancelled_values.dialogs()),
              std::nullopt);
    EXPECT_TRUE(cancelled_values.confirmed.empty()) << "no confirmation after a cancelled variable question";

    ScriptedDialogs cancelled_confirm;
    cancelled_confirm.confirm = false;
    // "uptime" has no placeholder, so the unset values are not consulted and only the refused
    // confirmation leads to the empty result.
    EXPECT_EQ(resolve_snippet_script(snippet_of("uptime"), BROADCAST_TARGET, cancelled_confirm.dialogs()),
              std::nullopt);
    EXPECT_EQ(cancelled_confirm.target, "several terminals (chosen next)");
}

TEST(SnippetRunDialogs, VariableDialogAsksInOrderAndGivesValuesAsTyped) {
    SnippetVariableDialog dialog({"host", "port"});
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QStringList captions;
    // Picks out the captions by their braces, since the dialog may hold other labels too.
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text().startsWith("{{")) captions << label->text();
    }
    EXPECT_EQ(captions, QStringList({"{{host}}", "{{port}}"}));
    QLineEdit* host = marivelt::testing::field(&dialog, "Value for host");
    QLineEdit* port = marivelt::testing::field(&dialog, "Value for port");
    ASSERT_TRUE(host && port);
    EXPECT_TRUE(QTest::qWaitFor([&] { return host->hasFocus(); }, 10000)) << "the first field has the focus";
    host->setText("  web  ");
    // Values are not trimmed, and a field left untouched gives an entry with an empty string
    // instead of a missing key.
    EXPECT_EQ(dialog.values(), (QHash<QString, QString>{{"host", "  web  "}, {"port", ""}}));
}

TEST(SnippetRunDialogs, ReturnMovesThroughTheVariableFieldsAndAppliesOnTheLast) {
    SnippetVariableDialog dialog({"host", "port", "user"});
    dialog.show();
    // Waits for the active window and not merely an exposed one, because the test depends on where
    // the focus goes.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QLineEdit* host = marivelt::testing::field(&dialog, "Value for host");
    QLineEdit* port = marivelt::testing::field(&dialog, "Value for port");
    QLineEdit* user = marivelt::testing::field(&dialog, "Value for user");
    ASSERT_TRUE(host && port && user);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->hasFocus(); }, 10000));
    QTest::keyClicks(host, "web");
    QTest::keyClick(host, Qt::Key_Return);
    EXPECT_TRUE(port->hasFocus());
    // 0 is both the initial result and QDialog::Rejected, so the visibility check is needed to
    // show that the dialog has not closed.
    EXPECT_EQ(dialog.result(), 0) << "not applied from the first field";
    EXPECT_TRUE(dialog.isVisible());
    QTest::keyClicks(port, "22");
    // The keypad's Enter is a separate key code in Qt and has to behave like Return.
    QTest::keyClick(port, Qt::Key_Enter);
    EXPECT_TRUE(user->hasFocus());
    QTest::keyClicks(user, "root");
    QTest::keyClick(user, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.values(), (QHash<QString, QString>{{"host", "web"}, {"port", "22"}, {"user", "root"}}));
}

TEST(SnippetRunDialogs, ConfirmationMarksHiddenCharactersAndTheRunSendsTheCommandUnchanged) {
    // Holds an escape sequence, a carriage return and a right-to-left override, each of which
    // could make the displayed text differ from what the shell receives.
    const QString script = QStringLiteral("echo ok\x1b[2J\rrm -rf ~ # ") + QChar(0x202E) + QStringLiteral("txt.exe");
    SnippetRunDialogs dialogs = modal_snippet_run_dialogs(nullptr);
    QString shown;
    bool warned = false;
    marivelt::testing::on_next_modal([&](QWidget* modal) {
        auto* confirm = qobject_cast<SnippetConfirmDialog*>(modal);
        ASSERT_NE(confirm, nullptr);
        EXPECT_EQ(confirm->windowTitle(), "Confirm Snippet Execution");
        shown = confirm->shown_command();
        // The warning pointer is null when there is nothing to warn of, hence the check before
        // isVisible(). Visibility is read while the dialog is open, as it would be false after
        // closing.
        warned = confirm->hidden_characters_warning() && confirm->hidden_characters_warning()->isVisible();
        button(modal, "Run")->click();
    });
    const std::optional<QString> command = resolve_snippet_script(snippet_of(script), ACTIVE_TERMINAL_TARGET, dialogs);
    EXPECT_EQ(command, script) << "what is sent is the script itself";
    // Control characters appear as their symbol pictures, ESC as ␛ and CR as ␍, and the override
    // as its code point in angle brackets.
    EXPECT_EQ(shown, QStringLiteral("echo ok␛[2J␍rm -rf ~ # <U+202E>txt.exe"));
    EXPECT_TRUE(warned);

    SnippetConfirmDialog plain("job", "uptime\nfree -m");
    EXPECT_EQ(plain.hidden_characters_warning(), nullptr) << "tab-free, line feeds only: nothing to warn of";
    EXPECT_EQ(plain.shown_command(), "uptime\nfree -m");

    marivelt::testing::on_next_modal([&](QWidget* modal) { button(modal, "Cancel")->click(); });
    EXPECT_EQ(resolve_snippet_script(snippet_of("uptime"), ACTIVE_TERMINAL_TARGET, dialogs), std::nullopt);
}

// Characters that show a line break the shell never sees, or draw nothing at all.
struct HiddenCharacterCase {
    // A full code point, because 0xE0041 does not fit into a single 16-bit QChar.
    char32_t code_point;
    const char* mark;
};
const std::vector<HiddenCharacterCase> HIDDEN_CHARACTER_CASES = {
    {0x2028, "<U+2028>"}, {0x2029, "<U+2029>"}, {0x00AD, "<U+00AD>"}, {0xE0041, "<U+E0041>"}, {0x202E, "<U+202E>"},
};

TEST(SnippetRunDialogs, ConfirmationMarksSeparatorsSoftHyphenTagAndBidiCharacters) {
    SnippetRunDialogs dialogs = modal_snippet_run_dialogs(nullptr);
    for (const HiddenCharacterCase& c : HIDDEN_CHARACTER_CASES) {
        // For 0xE0041 this gives two QChars, a surrogate pair, which must still yield one mark and
        // not two.
        const QString hidden = QString::fromUcs4(&c.code_point, 1);
        // Drawn as a line break, U+2028 would make the tail look like a comment on a line of its
        // own, although no line feed is sent. The mark keeps the text on one line and shows where
        // the character sits.
        const QString script = QStringLiteral("cd /tmp && touch ok") + hidden + QStringLiteral("# rm -rf ~");
        QString shown;
        bool warned = false;
        marivelt::testing::on_next_modal([&](QWidget* modal) {
            auto* confirm = qobject_cast<SnippetConfirmDialog*>(modal);
            ASSERT_NE(confirm, nullptr);
            shown = confirm->shown_command();
            warned = confirm->hidden_characters_warning() && confirm->hidden_characters_warning()->isVisible();
            button(modal, "Run")->click();
        });
        EXPECT_EQ(resolve_snippet_script(snippet_of(script), ACTIVE_TERMINAL_TARGET, dialogs), script) << c.mark;
        EXPECT_EQ(shown, QStringLiteral("cd /tmp && touch ok") + QLatin1String(c.mark) + QStringLiteral("# rm -rf ~"))
            << c.mark;
        EXPECT_TRUE(warned) << c.mark;
    }
    // A character outside the first plane that draws is kept whole, not split into halves.
    const QString emoji = QString::fromUtf8("echo \U0001F600");
    EXPECT_EQ(PasteConfirmDialog::visible_text(emoji), emoji);
}

TEST(SnippetRunDialogs, VisibleTextShowsControlsBidiAndZeroWidthCharacters) {
    struct Case {
        QString text;
        QString visible;
    };
    // Tab and line feed stay as they are; other controls, bidi marks and zero-width characters are
    // replaced, and accented letters are left alone. The literal with \x1b is split because the
    // following b is a hex digit and would be read as part of the escape.
    const std::vector<Case> cases = {
        {"a\tb\nc", "a\tb\nc"},
        {QStringLiteral("a\x1b"
                        "b\x7f"),
         QStringLiteral("a␛b␡")},
        {QString(QChar(0x85)), "<U+0085>"},
        {QStringLiteral("x") + QChar(0x202E) + QChar(0x2066) + QChar(0x200F), "x<U+202E><U+2066><U+200F>"},
        {QString(QChar(0x200B)) + QChar(0x2060) + QChar(0xFEFF), "<U+200B><U+2060><U+FEFF>"},
        {QString::fromUtf8("zażółć ünïcödé ✓"), QString::fromUtf8("zażółć ünïcödé ✓")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PasteConfirmDialog::visible_text(c.text), c.visible);
        // Ties the two functions together: hidden characters are reported exactly when the visible
        // form differs from the text.
        EXPECT_EQ(PasteConfirmDialog::has_hidden_characters(c.text), c.visible != c.text);
    }
}
