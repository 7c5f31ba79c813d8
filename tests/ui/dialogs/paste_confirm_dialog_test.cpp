/*
 * Checks what the paste confirmation dialog tells the user about a text before it is pasted. Each
 * test builds a dialog from a string, never shows it, and reads the labels by object name. A table
 * covers how lines are counted and how the note is worded, then a text of 100001 lines checks that
 * the preview is cut while the heading still gives the full count.
 */
#include "ui/dialogs/paste_confirm_dialog.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace marivelt {
namespace {

// A missing label yields a readable placeholder instead of a null dereference, so a renamed object
// fails the comparison with its name in the message.
QString label_text(const PasteConfirmDialog& dialog, const char* name) {
    const auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("(no label %1)").arg(QString::fromLatin1(name));
}

TEST(PasteConfirmDialog, TheHeadingAndNoteSayWhatTheTextHolds) {
    struct Case {
        const char* name;
        QString text;
        QString heading;
        bool multiple;  // the note speaks of several lines
    };
    // A final line break ends its line and opens no new one: "a\nb\nc\n" counts 3, while "a\n\n"
    // counts 2 because the second line is empty but ended.
    const Case cases[] = {
        {"one line with a control character", QStringLiteral("echo \x1b[31mred"), "Paste 1 line?", false},
        {"one line with an invisible character", QStringLiteral("ls\u202e"), "Paste 1 line?", false},
        {"two lines", QStringLiteral("a\nb"), "Paste 2 lines?", true},
        {"CR LF breaks count once", QStringLiteral("a\r\nb\r\nc"), "Paste 3 lines?", true},
        {"a command and its line feed", QStringLiteral("ls\n"), "Paste 1 line?", false},
        {"three copied lines", QStringLiteral("a\nb\nc\n"), "Paste 3 lines?", true},
        {"three copied CR LF lines", QStringLiteral("a\r\nb\r\nc\r\n"), "Paste 3 lines?", true},
        {"an empty last line is still a line", QStringLiteral("a\n\n"), "Paste 2 lines?", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PasteConfirmDialog dialog(c.text);
        EXPECT_EQ(label_text(dialog, "heading"), c.heading);
        EXPECT_EQ(label_text(dialog, "note").contains(QStringLiteral("multiple lines")), c.multiple)
            << qPrintable(label_text(dialog, "note"));
        EXPECT_FALSE(label_text(dialog, "note").contains(QStringLiteral("Only the first")));
        EXPECT_EQ(dialog.preview_text(), PasteConfirmDialog::visible_text(c.text));
    }
}

TEST(PasteConfirmDialog, AHugePasteShowsItsFirstLinesAndTheTotal) {
    QString text;
    const QString line = QStringLiteral("%1 ").repeated(10) + QLatin1Char('\n');
    for (int i = 0; i < 100000; ++i) text += line.arg(i);
    // This has no line break after it, so it adds one line to the 100000 before it.
    text += QStringLiteral("last");
    const PasteConfirmDialog dialog(text);
    EXPECT_EQ(label_text(dialog, "heading"), QStringLiteral("Paste 100001 lines?"));
    const QString note = label_text(dialog, "note");
    EXPECT_TRUE(
        note.contains(QStringLiteral("Only the first %1 of its %2 lines are shown.")
                          .arg(QLocale().toString(PasteConfirmDialog::kPreviewLines), QLocale().toString(100001))))
        << qPrintable(note);
    EXPECT_EQ(PasteConfirmDialog::line_count(dialog.preview_text()), PasteConfirmDialog::kPreviewLines);
    // The cut preview must be an unchanged prefix of the text, with no ellipsis or marker added.
    EXPECT_TRUE(text.startsWith(dialog.preview_text()));
}

}  // namespace
}  // namespace marivelt
