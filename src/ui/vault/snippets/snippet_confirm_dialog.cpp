/*
 * Builds a modal question around one script and returns the answer as the dialog result: Run
 * accepts it. The constructor does all the work, from the labels through the read-only command
 * field and the optional warning to the buttons. The script itself is not kept, only its marked-up
 * display text, so the caller has to run its own copy.
 */
#include "ui/vault/snippets/snippet_confirm_dialog.h"

#include "base/constants.h"
#include "ui/dialogs/paste_confirm_dialog.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "ui/vault/snippet_dialog_look.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

namespace marivelt {

namespace {

// The style comes as a function, not a finished string, so its colours are read when it is called
// and can follow the theme.
QLabel* plain_label(const QString& text, std::function<QString()> style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Snippet names and targets are free text: without this, QLabel would guess the format and
    // render a name holding HTML tags as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    ThemeFollower::set_style_sheet(
        label, [style = std::move(style)] { return style() + QStringLiteral(" background: transparent;"); });
    return label;
}

}  // namespace

SnippetConfirmDialog::SnippetConfirmDialog(const QString& snippet_name, const QString& script,
                                           const QString& target_info, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Confirm Snippet Execution"));
    setModal(true);
    setMinimumSize(480, 260);
    ThemeFollower::set_style_sheet(this, snippet_dialog_style);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addWidget(plain_label(
        QStringLiteral("Run “%1”?").arg(snippet_name),
        [] { return QStringLiteral("color: %1; font-size: 15px; font-weight: 700;").arg(Colors::TEXT_PRIMARY); },
        this));
    column->addWidget(plain_label(
        QStringLiteral("Target: %1").arg(target_info),
        [] { return QStringLiteral("color: %1; font-size: 12px;").arg(quiet_text()); }, this));
    column->addWidget(snippet_caption(QStringLiteral("Command to execute:"), this));

    _command = new QPlainTextEdit(this);
    _command->setObjectName(QStringLiteral("command"));
    _command->setReadOnly(true);
    // The marks exist in this field alone, so shown_command() returns the marked text and must not
    // be used as the command to run.
    _command->setPlainText(PasteConfirmDialog::visible_text(script));
    QFont font(QStringLiteral("JetBrains Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(13);
    _command->setFont(font);
    _command->setMinimumHeight(80);
    column->addWidget(_command, 1);

    // Tests the script as given, not the field's text, where hidden characters are already
    // replaced by marks. Without any, _warning stays null.
    if (PasteConfirmDialog::has_hidden_characters(script)) {
        _warning = plain_label(
            QStringLiteral("⚠ This command holds control or invisible characters, shown above as "
                           "marks. They are sent as they are."),
            [] { return QStringLiteral("color: %1; font-size: 12px; font-weight: 600;").arg(Colors::WARNING); }, this);
        _warning->setObjectName(QStringLiteral("hiddenCharactersWarning"));
        column->addWidget(_warning);
    }

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* run = snippet_confirm_button(QStringLiteral("Run"), this);
    connect(run, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(snippet_cancel_button(this));
    buttons->addWidget(run);
    column->addLayout(buttons);
    // The keyboard starts on Run rather than in the command field, which was created first.
    run->setFocus();
}

QString SnippetConfirmDialog::shown_command() const {
    return _command->toPlainText();
}

}  // namespace marivelt
