#pragma once

#include <QRect>
#include <QSize>

class QApplication;
class QDialog;
class QWidget;

namespace marivelt {

// Sizes of windows and dialogs held to the screen they open on: a size or minimum written for
// a roomy screen gives way to the available area of a small or scaled one, where scroll areas
// take what no longer fits.
class ScreenFit {
public:
    // The available area of the screen `widget` is on (the primary screen before it is shown).
    static QRect available_area(const QWidget* widget);
    // `wanted`, no larger than that area less `margin` on each side.
    static QSize bounded(QSize wanted, const QWidget* widget, int margin = 0);

    // From now on every window and dialog of `application` that is shown, or grows, larger than
    // its screen's available area is held to that area: its minimum (and a fixed size) gives way
    // and it is moved back onto the screen. Installed once, at start-up.
    static void keep_windows_on_screen(QApplication& application);

    // Moves the dialog's content (its layout, with every widget in it) into a scroll area that
    // asks for the content's whole size where the screen has room, and scrolls on a screen too
    // short for it. Called once the dialog's layout is complete.
    static void scroll_when_short(QDialog& dialog);
    // Sizes that scroll area to its content again at once (a line just shown), before the dialog
    // measures itself; it also follows by itself, at the next layout pass.
    static void refit_scroll(QDialog& dialog);
};

}  // namespace marivelt
