#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <initializer_list>

class QDialog;
class QLabel;
class QLineEdit;
class QObject;
class QPushButton;
class QSize;
class QVBoxLayout;
class QWidget;

namespace marivelt {

// The shortest master password any of the vault dialogs accepts.
inline constexpr int MIN_MASTER_PASSWORD_LENGTH = 6;

// Style sheet pieces shared by the master-password dialogs, filled in from the current Colors when a dialog
// is built.
QString vault_dialog_base_style();
QString vault_dialog_field_style();
QString vault_dialog_submit_style();
QString vault_dialog_outline_button_style(const QString& object_name, const QString& text_colour);
// Base, fields, the submit button and one muted outline button: the whole sheet of a password form.
QString vault_dialog_form_style(const QString& outline_button_name);

// Makes `dialog` a fixed-size modal vault dialog and returns its column, holding the title and the
// word-wrapped subtitle so far.
QVBoxLayout* build_vault_dialog_frame(QDialog* dialog, const QSize& size, const QString& title, const QString& subtitle,
                                      int spacing = 14);

// A field that hides what is typed.
QLineEdit* masked_field(const QString& placeholder, QWidget* parent);
// Adds the fields to the column in order; Return in any of them submits.
void add_submitting_fields(QVBoxLayout* layout, std::initializer_list<QLineEdit*> fields, QObject* context,
                           const std::function<void()>& submit);

// The error line, hidden until show_vault_error puts a text on it.
QLabel* add_error_line(QVBoxLayout* layout, QWidget* parent, bool word_wrap);
void show_vault_error(QLabel* error_line, const QString& text);

// A button that Return does not press.
QPushButton* secondary_button(const QString& text, const QString& object_name, QWidget* parent);
// The default button, "submitBtn".
QPushButton* submit_button(const QString& text, QWidget* parent);
// Closes the column with a stretch and a right-aligned row of the buttons.
void add_button_row(QVBoxLayout* layout, std::initializer_list<QPushButton*> buttons);

// Turns the form's buttons off (absent ones skipped) and the submit button to `busy_text` while a key
// derivation runs, or back to `idle_text`, with the wait cursor meanwhile.
void show_vault_busy(bool busy, QPushButton* submit, const QString& idle_text, const QString& busy_text,
                     std::initializer_list<QPushButton*> other_buttons);

// The error's message for the error line, or the name of its kind when it has none.
QString error_message_or_kind(const std::exception& error);

}  // namespace marivelt
