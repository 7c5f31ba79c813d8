#include "ui/connections/terminal/terminal_paste.h"

#include "ui/dialogs/paste_confirm_dialog.h"

#include <algorithm>

namespace marivelt {

namespace {

bool is_control_for_paste(QChar ch) {
    const char16_t u = ch.unicode();
    if (u == '\t' || u == '\r' || u == '\n') return false;
    return u < 0x20 || u == 0x7f || (u >= 0x80 && u <= 0x9f);
}

}  // namespace

std::optional<QByteArray> TerminalPaste::prepare(const QString& text, bool bracketed, QWidget* parent) {
    const bool has_controls = std::any_of(text.begin(), text.end(), is_control_for_paste);
    const bool multi_line = text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
    QString payload = text;
    if (multi_line || has_controls) {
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
