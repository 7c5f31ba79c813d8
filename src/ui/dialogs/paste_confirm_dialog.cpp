#include "ui/dialogs/paste_confirm_dialog.h"

#include "base/constants.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace marivelt {

namespace {

// Characters that draw nothing or break a line the shell never sees, so a command reads
// differently from what runs: every format character (bidirectional controls, zero-width
// characters, the soft hyphen, tag characters) and the line and paragraph separators.
bool is_invisible_format_character(char32_t u) {
    switch (QChar::category(u)) {
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            // Named as well, so the marks do not hang on the Unicode tables of the Qt in use.
            return u == 0x061c || (u >= 0x200b && u <= 0x200f) || (u >= 0x202a && u <= 0x202e) ||
                   (u >= 0x2060 && u <= 0x2064) || (u >= 0x2066 && u <= 0x2069) || u == 0xfeff || u == 0x00ad ||
                   u == 0x2028 || u == 0x2029 || (u >= 0xe0000 && u <= 0xe007f);
    }
}

// What visible_text writes for the code point `u`; empty when it stays as it is.
QString mark_for(char32_t u) {
    if (u == '\t' || u == '\n') return {};
    if (u < 0x20) return QString(QChar(char16_t(0x2400 + u)));  // control pictures: ␛ for ESC, ␍ for CR
    if (u == 0x7f) return QString(QChar(char16_t(0x2421)));
    if ((u >= 0x80 && u <= 0x9f) || is_invisible_format_character(u))
        return QStringLiteral("<U+%1>").arg(QString::number(uint(u), 16).toUpper().rightJustified(4, QLatin1Char('0')));
    return {};
}

// Where the preview's text ends: after kPreviewLines lines or kPreviewChars characters.
qsizetype preview_end(const QString& text) {
    const qsizetype limit = std::min(text.size(), PasteConfirmDialog::kPreviewChars);
    int lines = 0;
    for (qsizetype i = 0; i < limit; ++i) {
        if (text.at(i) == QLatin1Char('\n') && ++lines == PasteConfirmDialog::kPreviewLines) return i;
    }
    // Never between the halves of a surrogate pair.
    if (limit < text.size() && limit > 0 && text.at(limit - 1).isHighSurrogate()) return limit - 1;
    return limit;
}

}  // namespace

PasteConfirmDialog::PasteConfirmDialog(const QString& text, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Paste Confirmation"));
    setMinimumSize(500, 280);
    ThemeFollower::set_style_sheet(
        this, [] { return QStringLiteral("QDialog { background: %1; }").arg(Colors::BG_PRIMARY); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);

    const int lines = line_count(text);
    auto* heading =
        new QLabel(lines == 1 ? QStringLiteral("Paste 1 line?") : QStringLiteral("Paste %1 lines?").arg(lines), this);
    heading->setObjectName(QStringLiteral("heading"));
    ThemeFollower::set_style_sheet(heading, [] {
        return QStringLiteral("font-size: 15px; font-weight: 700; color: %1; background: transparent;")
            .arg(Colors::TEXT_PRIMARY);
    });
    layout->addWidget(heading);

    const qsizetype shown = preview_end(text);
    QString note_text;
    if (lines > 1)
        note_text =
            QStringLiteral("The clipboard contains multiple lines. Please review before pasting into the terminal.");
    else if (text.contains(QLatin1Char('\n')))
        note_text = QStringLiteral(
            "The clipboard text ends with a line break, so the shell runs it at once. Please review before "
            "pasting into the terminal.");
    else
        note_text = QStringLiteral(
            "The clipboard text contains control or invisible characters, marked below. Please review before "
            "pasting into the terminal.");
    if (shown < text.size()) {
        const int shown_lines = line_count(text.left(shown));
        note_text += QStringLiteral(" Only the first %1 of its %2 lines are shown.")
                         .arg(QLocale().toString(shown_lines), QLocale().toString(lines));
    }
    auto* note = new QLabel(note_text, this);
    note->setObjectName(QStringLiteral("note"));
    note->setWordWrap(true);
    ThemeFollower::set_style_sheet(
        note, [] { return QStringLiteral("font-size: 12px; color: %1; background: transparent;").arg(quiet_text()); });
    layout->addWidget(note);

    _preview = new QPlainTextEdit(this);
    _preview->setReadOnly(true);
    _preview->setPlainText(visible_text(text.left(shown)));
    QFont font(QStringLiteral("JetBrains Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(13);
    _preview->setFont(font);
    _preview->setMinimumHeight(100);
    ThemeFollower::set_style_sheet(_preview, [] {
        return QStringLiteral(
                   "QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
                   "border-radius: 6px; padding: 8px; font-family: 'JetBrains Mono', monospace; "
                   "font-size: 13px; }")
            .arg(Colors::BG_SURFACE, Colors::TEXT_PRIMARY, Colors::BORDER);
    });
    layout->addWidget(_preview, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setAutoDefault(false);
    ThemeFollower::set_style_sheet(cancel, [] {
        return QStringLiteral(
                   "QPushButton { background: transparent; color: %1; border: 1px solid %2; "
                   "border-radius: 6px; padding: 8px 16px; font-size: 13px; }")
            .arg(quiet_text(), Colors::BORDER);
    });
    auto* paste = new QPushButton(QStringLiteral("Paste"), this);
    paste->setDefault(true);
    ThemeFollower::set_style_sheet(paste, [] {
        return QStringLiteral(
                   "QPushButton { background: %1; color: %2; border: none; border-radius: 6px; "
                   "padding: 8px 20px; font-size: 13px; font-weight: 600; }")
            .arg(Colors::ACCENT, readable_on(Colors::ACCENT, QStringLiteral("#ffffff")));
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(paste, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(paste);
    layout->addLayout(buttons);
    paste->setFocus();
}

int PasteConfirmDialog::line_count(const QString& text) {
    // A line feed at the very end closes the last line; it starts none.
    const int breaks = int(text.count(QLatin1Char('\n')));
    return text.endsWith(QLatin1Char('\n')) ? breaks : breaks + 1;
}

namespace {

// Calls `visit(code point, UTF-16 units)` for each code point of the text.
template <typename Visit>
void for_each_code_point(const QString& text, Visit visit) {
    // By code point: a tag character is a surrogate pair, and neither half alone tells it.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        char32_t u = ch.unicode();
        qsizetype units = 1;
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            u = QChar::surrogateToUcs4(ch, text.at(i + 1));
            units = 2;
        }
        if (!visit(u, i, units)) return;
        i += units - 1;
    }
}

}  // namespace

QString PasteConfirmDialog::visible_text(const QString& text) {
    QString out;
    out.reserve(text.size());
    for_each_code_point(text, [&](char32_t u, qsizetype at, qsizetype units) {
        const QString mark = mark_for(u);
        if (mark.isEmpty()) {
            out.append(text.constData() + at, units);
        } else {
            out += mark;
        }
        return true;
    });
    return out;
}

bool PasteConfirmDialog::has_hidden_characters(const QString& text) {
    // A scan without building the marked text: a paste of megabytes asks this first.
    bool hidden = false;
    for_each_code_point(text, [&](char32_t u, qsizetype, qsizetype) {
        hidden = !mark_for(u).isEmpty();
        return !hidden;
    });
    return hidden;
}

QString PasteConfirmDialog::preview_text() const {
    return _preview->toPlainText();
}

}  // namespace marivelt
