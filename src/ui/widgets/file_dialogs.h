#pragma once

#include <QString>

class QFileDialog;
class QWidget;

namespace marivelt {

// The toolkit's own file dialogs, their list's columns sized for the chosen font: a larger font
// would otherwise cut the Type and Date columns the dialog sizes for the default one.
QString ask_open_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
QString ask_save_file_name(QWidget* parent, const QString& caption, const QString& path, const QString& filter);

// Widens each column of the dialog's detail list to its header text and the longest text of its
// kind, then to the cells of each folder listed; it never narrows one. Once shown, the dialog
// grows (as far as the screen lets it) so that the list shows every column without a sideways
// scroll bar and as many rows at a larger font as at the default one.
void fit_file_dialog_columns(QFileDialog& dialog);

}  // namespace marivelt
