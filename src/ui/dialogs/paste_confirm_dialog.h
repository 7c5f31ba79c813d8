#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;

namespace marivelt {

// Asks before a paste that spans lines or carries control characters reaches
// the shell. Control characters are shown as visible symbols in the preview.
class PasteConfirmDialog : public QDialog {
    Q_OBJECT
public:
    explicit PasteConfirmDialog(const QString& text, QWidget* parent = nullptr);

    // The preview shows at most this many lines (and at most kPreviewChars characters): a text of
    // megabytes would hold the window up while it is laid out, for nothing a reader could check.
    static constexpr int kPreviewLines = 2000;
    static constexpr qsizetype kPreviewChars = 256 * 1024;

    // The line count shown in the heading: line feeds plus one, less one when the text ends
    // with a line feed (that feed ends the last line and starts no new one).
    static int line_count(const QString& text);
    // The text with every control character but tab and line feed made visible, and every
    // format character and line or paragraph separator as "<U+XXXX>".
    static QString visible_text(const QString& text);
    // Whether visible_text has anything to make visible.
    static bool has_hidden_characters(const QString& text);
    QString preview_text() const;

private:
    QPlainTextEdit* _preview = nullptr;
};

}  // namespace marivelt
