/*
 * Escapes text for widgets that would otherwise read markup or mnemonics in it.
 */
#include "ui/widgets/plain_text.h"

#include <QTextDocument>

namespace marivelt {

QString plain_tool_tip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    QString escaped = text.toHtmlEscaped();
    // Done after escaping, which would turn the tags into visible text; rich text shows a bare
    // newline as a space.
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<qt>") + escaped + QStringLiteral("</qt>");
}

QString escape_mnemonic(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return escaped;
}

}  // namespace marivelt
