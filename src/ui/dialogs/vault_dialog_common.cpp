#include "ui/dialogs/vault_dialog_common.h"

#include "app/constants.h"
#include "utils/crypto.h"
#include "utils/errors.h"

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

QString vault_dialog_submit_style() {
    return QStringLiteral(
               "QPushButton#submitBtn { background: %1; color: #ffffff; border: none; border-radius: 6px;"
               " padding: 8px 20px; font-size: 13px; font-weight: 600; }"
               "QPushButton#submitBtn:hover { background: %2; }")
        .arg(Colors::ACCENT, Colors::ACCENT_HOVER);
}

QString vault_dialog_outline_button_style(const QString& object_name, const QString& text_colour) {
    return QStringLiteral(
               "QPushButton#%1 { background: transparent; color: %2; border: 1px solid %3; border-radius: 6px;"
               " padding: 8px 16px; font-size: 13px; }"
               "QPushButton#%1:hover { background: %4; }")
        .arg(object_name, text_colour, Colors::BORDER, Colors::BG_HOVER);
}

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
