#pragma once

#include <QString>

class QDialog;
class QLabel;
class QPushButton;
class QWidget;

namespace marivelt {

// The shared look of the snippet dialogs, built from Colors when a dialog opens.
QString snippet_dialog_style();
// A 12 px bold caption in the secondary text colour; drawn as plain text.
QLabel* snippet_caption(const QString& text, QWidget* parent, bool monospace = false);
// The error line, hidden until the first refused input.
QLabel* snippet_error_line(QWidget* parent);
void show_snippet_error(QLabel* error_line, const QString& text);
// The bordered button that rejects the dialog and the filled default button.
QPushButton* snippet_cancel_button(QDialog* dialog);
QPushButton* snippet_confirm_button(const QString& text, QDialog* dialog);

}  // namespace marivelt
