#pragma once

class QMessageBox;
class QString;

namespace marivelt {

// A message box sizes itself by its text alone, so a short question under a longer title gets a
// window whose title bar cuts the title. Widens the box to the title with room for the window
// manager's icon and buttons. Call it after the last change to the box's parts (a check box,
// informative text), which lay the box out afresh.
void fit_window_title(QMessageBox& box);

// The width a window needs to show `title` whole beside the window manager's icon and buttons.
int window_title_room(const QString& title);

}  // namespace marivelt
