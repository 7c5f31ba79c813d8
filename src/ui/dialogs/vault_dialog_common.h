#pragma once

#include <QString>

#include <exception>

namespace marivelt {

// Style sheet pieces shared by the master-password dialogs, filled in from the current Colors when a dialog
// is built.
QString vault_dialog_base_style();
QString vault_dialog_field_style();
QString vault_dialog_submit_style();
QString vault_dialog_outline_button_style(const QString& object_name, const QString& text_colour);

// The error's message for the error line, or the name of its kind when it has none.
QString error_message_or_kind(const std::exception& error);

}  // namespace marivelt
