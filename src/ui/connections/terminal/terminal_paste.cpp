#include "ui/connections/terminal/terminal_paste.h"

#include "ui/dialogs/paste_confirm_dialog.h"

namespace marivelt {

std::optional<QByteArray> TerminalPaste::prepare(const QString& text, bool bracketed, QWidget* parent) {
    // Controls and invisible characters ask too: a separator shown as a line break or a
    // bidirectional control can make one line read as something else.
    const bool multi_line = text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
    QString payload = text;
    if (multi_line || PasteConfirmDialog::has_hidden_characters(text)) {
        PasteConfirmDialog dialog(text, parent);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        payload.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
        payload.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    }
    QByteArray bytes = payload.toUtf8();
    if (bracketed) {
        // The program asked for bracketed paste: a marker inside the text would end it early.
        bytes.replace("\x1b[201~", "");
        bytes.replace("\x1b[200~", "");
        bytes = "\x1b[200~" + bytes + "\x1b[201~";
    }
    return bytes;
}

}  // namespace marivelt
