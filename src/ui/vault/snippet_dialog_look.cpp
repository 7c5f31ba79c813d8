/*
 * Supplies the widgets and style sheet that give the snippet dialogs one look. The factory
 * functions create each widget under the parent passed in, which owns it, and hand ThemeFollower a
 * function that builds its style from the current Colors. snippet_dialog_style() instead returns a
 * finished string, which its caller has to apply.
 */
#include "ui/vault/snippet_dialog_look.h"

#include "base/constants.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace marivelt {

// The colours are filled in at the time of the call, so a string kept from earlier still holds the
// earlier theme's colours. A marker may repeat: the one border colour fills %4 in both the
// single-line and the multi-line field rules.
QString snippet_dialog_style() {
    return QStringLiteral(
               "QDialog { background: %1; }"
               "QLineEdit, QComboBox { background: %2; color: %3; border: 1px solid %4; border-radius: 6px; "
               "padding: 8px 12px; font-size: 13px; }"
               "QLineEdit:focus, QComboBox:focus { border-color: %5; }"
               "QPlainTextEdit { background: %2; color: %3; border: 1px solid %4; border-radius: 6px; padding: 6px; }"
               "QPlainTextEdit:focus { border-color: %5; }"
               "QCheckBox { color: %3; font-size: 13px; }")
        .arg(Colors::BG_PRIMARY, Colors::BG_SURFACE, Colors::TEXT_PRIMARY, Colors::BORDER, Colors::ACCENT);
}

QLabel* snippet_caption(const QString& text, QWidget* parent, bool monospace) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    // The flag is captured by value because the function can run again long after this call has
    // returned. Without monospace, %2 becomes an empty string and the rest of the style is
    // unchanged.
    ThemeFollower::set_style_sheet(label, [monospace] {
        return QStringLiteral("color: %1; font-size: 12px; font-weight: 700; background: transparent;%2")
            .arg(Colors::TEXT_SECONDARY,
                 monospace ? QStringLiteral(" font-family: 'JetBrains Mono', monospace;") : QString());
    });
    return label;
}

QLabel* snippet_error_line(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("error"));
    // Messages are shown literally, so text with angle brackets in it is not read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    ThemeFollower::set_style_sheet(label, [] {
        return QStringLiteral("color: %1; font-size: 12px; background: transparent;").arg(Colors::DANGER);
    });
    // Hidden, the line takes no room in a layout until show_snippet_error() reveals it.
    label->hide();
    return label;
}

// A later call replaces the text; the line stays visible until the caller hides it.
void show_snippet_error(QLabel* error_line, const QString& text) {
    error_line->setText(text);
    error_line->show();
}

QPushButton* snippet_cancel_button(QDialog* dialog) {
    auto* button = new QPushButton(QStringLiteral("Cancel"), dialog);
    button->setObjectName(QStringLiteral("cancelBtn"));
    // In a dialog, push buttons are auto-default and take Return while focused; with this off,
    // Return stays with the default button.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    ThemeFollower::set_style_sheet(button, [] {
        // The muted text colour is passed through readable_on with the dialog's background, since
        // the button itself is transparent and shows that background.
        return QStringLiteral(
                   "QPushButton { background: transparent; color: %1; border: 1px solid %2; "
                   "border-radius: 6px; padding: 8px 16px; font-size: 13px; }"
                   "QPushButton:hover { background: %3; }")
            .arg(readable_on(Colors::BG_PRIMARY, Colors::TEXT_MUTED), Colors::BORDER, Colors::BG_HOVER);
    });
    QObject::connect(button, &QPushButton::clicked, dialog, &QDialog::reject);
    return button;
}

// Connects nothing to the click, unlike the cancel button: the dialog has to validate its input
// and decide when to accept.
QPushButton* snippet_confirm_button(const QString& text, QDialog* dialog) {
    auto* button = new QPushButton(text, dialog);
    button->setObjectName(QStringLiteral("submitBtn"));
    button->setDefault(true);
    button->setCursor(Qt::PointingHandCursor);
    ThemeFollower::set_style_sheet(button, [] {
        // The text colour is worked out once for each background: %3 goes with the normal fill %1,
        // and %4 with the hover fill %2.
        return QStringLiteral(
                   "QPushButton { background: %1; color: %3; border: none; border-radius: 6px; "
                   "padding: 8px 20px; font-size: 13px; font-weight: 700; }"
                   "QPushButton:hover { background: %2; color: %4; }")
            .arg(Colors::ACCENT, Colors::ACCENT_HOVER, readable_on(Colors::ACCENT, QStringLiteral("#ffffff")),
                 readable_on(Colors::ACCENT_HOVER, QStringLiteral("#ffffff")));
    });
    return button;
}

}  // namespace marivelt
