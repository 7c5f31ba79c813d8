#include "ui/dialogs/paste_confirm_dialog.h"

#include "base/constants.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace marivelt {

namespace {

// Characters that draw nothing yet change what a line means: bidirectional controls
// (which can make a command read differently from what runs) and zero-width characters.
bool is_invisible_format_character(char16_t u) {
    return u == 0x061c || (u >= 0x200b && u <= 0x200f) || (u >= 0x202a && u <= 0x202e) ||
           (u >= 0x2060 && u <= 0x2064) || (u >= 0x2066 && u <= 0x2069) || u == 0xfeff;
}

}  // namespace

PasteConfirmDialog::PasteConfirmDialog(const QString& text, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Paste Confirmation"));
    setMinimumSize(500, 280);
    setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(Colors::BG_PRIMARY));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);

    auto* heading = new QLabel(QStringLiteral("Paste %1 lines?").arg(line_count(text)), this);
    heading->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 700; color: %1; background: transparent;")
                               .arg(Colors::TEXT_PRIMARY));
    layout->addWidget(heading);

    auto* note = new QLabel(
        QStringLiteral("The clipboard contains multiple lines. Please review before pasting into the terminal."), this);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("font-size: 12px; color: %1; background: transparent;").arg(Colors::TEXT_MUTED));
    layout->addWidget(note);

    _preview = new QPlainTextEdit(this);
    _preview->setReadOnly(true);
    _preview->setPlainText(visible_text(text));
    QFont font(QStringLiteral("JetBrains Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(13);
    _preview->setFont(font);
    _preview->setMinimumHeight(100);
    _preview->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
                       "border-radius: 6px; padding: 8px; font-family: 'JetBrains Mono', monospace; "
                       "font-size: 13px; }")
            .arg(Colors::BG_SURFACE, Colors::TEXT_PRIMARY, Colors::BORDER));
    layout->addWidget(_preview, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setAutoDefault(false);
    cancel->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; "
                                         "border-radius: 6px; padding: 8px 16px; font-size: 13px; }")
                              .arg(Colors::TEXT_MUTED, Colors::BORDER));
    auto* paste = new QPushButton(QStringLiteral("Paste"), this);
    paste->setDefault(true);
    paste->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px; "
                                        "padding: 8px 20px; font-size: 13px; font-weight: 600; }")
                             .arg(Colors::ACCENT));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(paste, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(paste);
    layout->addLayout(buttons);
    paste->setFocus();
}

int PasteConfirmDialog::line_count(const QString& text) {
    return int(text.count(QLatin1Char('\n'))) + 1;
}

QString PasteConfirmDialog::visible_text(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u == '\t' || u == '\n') {
            out += ch;
        } else if (u < 0x20) {
            out += QChar(char16_t(0x2400 + u));  // control pictures: ␛ for ESC, ␍ for CR
        } else if (u == 0x7f) {
            out += QChar(char16_t(0x2421));
        } else if ((u >= 0x80 && u <= 0x9f) || is_invisible_format_character(u)) {
            out +=
                QStringLiteral("<U+%1>").arg(QString::number(int(u), 16).toUpper().rightJustified(4, QLatin1Char('0')));
        } else {
            out += ch;
        }
    }
    return out;
}

bool PasteConfirmDialog::has_hidden_characters(const QString& text) {
    return visible_text(text) != text;
}

QString PasteConfirmDialog::preview_text() const {
    return _preview->toPlainText();
}

}  // namespace marivelt
