#pragma once

#include "utils/async_task.h"
#include "utils/worker_pool.h"

#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>

class QDialog;
class QLabel;
class QLineEdit;
class QObject;
class QPushButton;
class QSize;
class QVBoxLayout;
class QWidget;

namespace marivelt {

// The shortest master password any of the vault dialogs accepts, in characters.
inline constexpr int MIN_MASTER_PASSWORD_LENGTH = 6;

// The length of a password as its user counts it: characters (code points), not UTF-16 units.
inline qsizetype password_length(const QString& password) {
    return password.toUcs4().size();
}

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
// Adds the fields to the column in order. Return in any of them submits through the dialog's default
// button alone: a field that submitted as well would make one Return two attempts.
void add_submitting_fields(QVBoxLayout* layout, std::initializer_list<QLineEdit*> fields);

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

// Runs a credential-store call (its key derivations take most of a second) on the worker pool, so the
// dialog keeps painting, and hands the result or the error to the dialog back on the GUI thread. Nothing
// is handed over once the dialog is gone. The caller holds its busy state meanwhile, so the form cannot
// start a second call nor close under the running one.
template <typename Result>
void run_store_call(QWidget* dialog, WorkerPool& workers, std::function<Result()> call,
                    std::function<void(Result)> done, std::function<void(const std::exception&)> failed) {
    auto task = [](QPointer<QWidget> dialog, WorkerPool& workers, std::function<Result()> call,
                   std::function<void(Result)> done,
                   std::function<void(const std::exception&)> failed) -> QCoro::Task<> {
        std::optional<Result> result;
        std::exception_ptr error;
        try {
            result.emplace(co_await workers.run(std::move(call)));
        } catch (...) {
            error = std::current_exception();
        }
        if (!dialog) co_return;
        if (!error) {
            done(std::move(*result));
            co_return;
        }
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            failed(failure);
        }
    };
    start_task(task(QPointer<QWidget>(dialog), workers, std::move(call), std::move(done), std::move(failed)));
}

// The error's message for the error line, or the name of its kind when it has none.
QString error_message_or_kind(const std::exception& error);

}  // namespace marivelt
