/*
 * Supplies the look and the parts that the vault dialogs share, from style sheet strings to the
 * frame, fields, error line and buttons. Rules and widgets meet through object names, so a label
 * or button made here gets its look once the dialog applies the sheet that names it. The builders
 * append to the layout they are given, which makes the order of calls the order on screen,
 * starting with build_vault_dialog_frame. The sheets are plain strings holding the colours of the
 * moment and have to be built and applied again after a theme change.
 */
#include "ui/dialogs/vault_dialog_common.h"

#include "base/constants.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/readable_color.h"
#include "ui/widgets/plain_text.h"
#include "utils/crypto.h"
#include "utils/errors.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSize>
#include <QVBoxLayout>

namespace marivelt {

QString vault_dialog_base_style() {
    return QStringLiteral(
               "QDialog { background: %1; }"
               "QLabel#title { color: %2; font-size: 18px; font-weight: 700; }"
               "QLabel#subtitle { color: %3; font-size: 12px; }"
               "QLabel#error { color: %4; font-size: 12px; }")
        .arg(Colors::BG_PRIMARY, Colors::TEXT_PRIMARY, Colors::TEXT_SECONDARY, Colors::DANGER);
}

QString vault_dialog_field_style() {
    return QStringLiteral(
               "QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
               " padding: 8px 12px; font-size: 13px; }"
               "QLineEdit:focus { border-color: %4; }")
        .arg(Colors::BG_SURFACE, Colors::TEXT_PRIMARY, Colors::BORDER, Colors::ACCENT);
}

// The text colour is worked out separately for the normal and the hover fill, since a colour
// readable on one need not be readable on the other.
QString vault_dialog_submit_style() {
    return QStringLiteral(
               "QPushButton#submitBtn { background: %1; color: %3; border: none; border-radius: 6px;"
               " padding: 8px 20px; font-size: 13px; font-weight: 600; }"
               "QPushButton#submitBtn:hover { background: %2; color: %4; }")
        .arg(Colors::ACCENT, Colors::ACCENT_HOVER, readable_on(Colors::ACCENT, QStringLiteral("#ffffff")),
             readable_on(Colors::ACCENT_HOVER, QStringLiteral("#ffffff")));
}

// The name has to equal the button's object name, as set through secondary_button, or neither rule
// matches anything.
QString vault_dialog_outline_button_style(const QString& object_name, const QString& text_colour) {
    return QStringLiteral(
               "QPushButton#%1 { background: transparent; color: %2; border: 1px solid %3; border-radius: 6px;"
               " padding: 8px 16px; font-size: 13px; }"
               "QPushButton#%1:hover { background: %4; }")
        .arg(object_name, text_colour, Colors::BORDER, Colors::BG_HOVER);
}

// Covers a single outlined button name; a button with another name needs its own
// vault_dialog_outline_button_style added.
QString vault_dialog_form_style(const QString& outline_button_name) {
    return vault_dialog_base_style() + vault_dialog_field_style() + vault_dialog_submit_style() +
           vault_dialog_outline_button_style(outline_button_name, readable_on(Colors::BG_PRIMARY, Colors::TEXT_MUTED));
}

// The dialog must not have a layout yet, as Qt does not replace an existing one. The returned
// layout belongs to the dialog, and the caller adds the remaining parts to it.
QVBoxLayout* build_vault_dialog_frame(QDialog* dialog, const QSize& size, const QString& title, const QString& subtitle,
                                      int spacing) {
    InterfaceFont::fit_dialog(dialog, size);
    dialog->setModal(true);

    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(32, 28, 32, 24);
    layout->setSpacing(spacing);

    auto* title_label = new QLabel(title, dialog);
    title_label->setObjectName(QStringLiteral("title"));
    layout->addWidget(title_label);

    auto* subtitle_label = new QLabel(subtitle, dialog);
    subtitle_label->setObjectName(QStringLiteral("subtitle"));
    // A long subtitle takes more lines instead of forcing the dialog wider.
    subtitle_label->setWordWrap(true);
    layout->addWidget(subtitle_label);
    return layout;
}

// Only the display is masked: text() still returns what was typed. The field is not in a layout
// until the caller adds it.
QLineEdit* masked_field(const QString& placeholder, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(placeholder);
    return field;
}

// No signal is connected here. Enter in a line edit reaches the dialog's default button, which is
// the one submit_button makes, so the two belong together.
void add_submitting_fields(QVBoxLayout* layout, std::initializer_list<QLineEdit*> fields) {
    for (QLineEdit* field : fields) layout->addWidget(field);
}

QLabel* add_error_line(QVBoxLayout* layout, QWidget* parent, bool word_wrap) {
    auto* error = new QLabel(parent);
    error->setObjectName(QStringLiteral("error"));
    error->setWordWrap(word_wrap);
    // A hidden label takes no room in the layout, so the form shows no gap before the first error.
    error->hide();
    layout->addWidget(error);
    return error;
}

// Nothing here hides the line again; a caller starting a new attempt has to do that itself.
void show_vault_error(QLabel* error_line, const QString& text) {
    error_line->setText(text);
    error_line->show();
}

QPushButton* secondary_button(const QString& text, const QString& object_name, QWidget* parent) {
    auto* button = new QPushButton(escape_mnemonic(text), parent);
    button->setObjectName(object_name);
    // Keeps focus on this button from taking Enter away from the submit button.
    button->setAutoDefault(false);
    return button;
}

QPushButton* submit_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(escape_mnemonic(text), parent);
    // This fixed name is the one vault_dialog_submit_style selects.
    button->setObjectName(QStringLiteral("submitBtn"));
    button->setDefault(true);
    return button;
}

// Meant as the last call for a layout: the stretch pushes the row to the bottom, and anything
// added later would land beneath it. Buttons stand at the right in the order given.
void add_button_row(QVBoxLayout* layout, std::initializer_list<QPushButton*> buttons) {
    layout->addStretch(1);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    for (QPushButton* button : buttons) row->addWidget(button);
    layout->addLayout(row);
}

// Calls have to come in pairs, true and then false, on failure paths too. Qt keeps override
// cursors on a stack, so two busy calls need two idle ones before the normal cursor returns.
void show_vault_busy(bool busy, QPushButton* submit, const QString& idle_text, const QString& busy_text,
                     std::initializer_list<QPushButton*> other_buttons) {
    submit->setEnabled(!busy);
    for (QPushButton* button : other_buttons) {
        // Entries may be null, for a dialog that lacks one of the buttons; the submit button may
        // not.
        if (button) button->setEnabled(!busy);
    }
    // Both texts are passed unescaped, as they were to submit_button.
    submit->setText(escape_mnemonic(busy ? busy_text : idle_text));
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

// The kind is named only when the error carries no text, so the user does not get a blank line. An
// error derived from a listed class goes by that class's name, and an unlisted one is just
// "Error".
QString error_message_or_kind(const std::exception& error) {
    const QString text = error_text(error);
    if (!text.isEmpty()) return text;
    if (dynamic_cast<const InvalidArgumentError*>(&error)) return QStringLiteral("InvalidArgumentError");
    if (dynamic_cast<const StateError*>(&error)) return QStringLiteral("StateError");
    if (dynamic_cast<const IoError*>(&error)) return QStringLiteral("IoError");
    if (dynamic_cast<const InvalidTokenError*>(&error)) return QStringLiteral("InvalidTokenError");
    return QStringLiteral("Error");
}

}  // namespace marivelt
