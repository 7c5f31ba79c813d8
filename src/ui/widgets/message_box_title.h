#pragma once

class QMessageBox;

namespace marivelt {

// A message box sizes itself by its text alone, so a short question under a longer title gets a
// window whose title bar cuts the title. Widens the box to the title with room for the window
// manager's icon and buttons. Call it after the last change to the box's parts (a check box,
// informative text), which lay the box out afresh.
void fit_window_title(QMessageBox& box);

}  // namespace marivelt
