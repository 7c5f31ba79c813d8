#pragma once

#include <QString>

#include <optional>

class QInputDialog;
class QWidget;

namespace marivelt {

// The questions both file panes ask before they change a folder. A name comes back trimmed;
// none when the user cancelled or left nothing to do.
class PaneQuestions {
public:
    // "New Folder": the name of the folder to create.
    static std::optional<QString> folder_name(QWidget* parent);
    // "Rename": the new name of the entry shown as `current`; none when it is unchanged.
    static std::optional<QString> new_name(QWidget* parent, const QString& current);
    // The dialog both name questions ask in: wide enough for its title beside the window's buttons
    // and for a usual name, at any interface font size.
    static QInputDialog* name_dialog(QWidget* parent, const QString& title, const QString& label,
                                     const QString& current);
    // "Delete": whether to delete the entries; No is the default, so Enter never deletes a tree.
    static bool confirm_delete(QWidget* parent, int count, bool first_is_dir, const QString& first_name);
};

}  // namespace marivelt
