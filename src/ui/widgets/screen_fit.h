#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

#include <functional>
#include <optional>

class QApplication;
class QDialog;
class QScreen;
class QWidget;

namespace marivelt {

// Sizes of windows and dialogs held to the screen they are on: a size or minimum written for
// a roomy screen gives way to the available area of a small or scaled one, where scroll areas
// take what no longer fits, and comes back on a larger screen.
class ScreenFit {
public:
    // Room left for the window manager's frame while it is not known yet: a title bar and thin
    // edges, as most desktops draw them.
    static constexpr QMargins ASSUMED_FRAME{4, 32, 4, 4};

    // The screen `widget` is on now: for a shown window, the one under its centre (a window
    // dragged to another screen is there before the platform says so); else its own screen, or
    // the primary one.
    static QScreen* screen_of(const QWidget* widget);
    // The available area of that screen.
    static QRect available_area(const QWidget* widget);
    // `wanted`, no larger than that area less `margin` on each side.
    static QSize bounded(QSize wanted, const QWidget* widget, int margin = 0);
    // `wanted` for the size of `window` itself: no larger than the available area less the
    // window's frame, or less room for one while the frame is not known.
    static QSize bounded_window(QSize wanted, const QWidget* window);

    // The frame drawn around `window`, once the platform has told it; none for frameless and
    // full-screen windows.
    static std::optional<QMargins> known_frame(const QWidget& window);
    // Replaces how frames are learnt (a frame that arrives late, as a window manager sends it);
    // an empty probe restores the platform's.
    using FrameProbe = std::function<std::optional<QMargins>(const QWidget&)>;
    static void set_frame_probe(FrameProbe probe);

    // From now on every window and dialog of `application` is held to the screen it is on:
    // shown, resized, moved to another screen, or once its frame is known, its minimum and
    // maximum (and a fixed size) give way to that screen's available area, and it is moved back
    // onto it. Limits its own code set come back on a screen with room for them; full screen
    // fills the screen. Installed once, at start-up.
    static void keep_windows_on_screen(QApplication& application);

    // Holds `window` to the fixed size `wanted` gives, bounded as bounded_window() does: now,
    // after every change of theme or font, on every screen it moves to and once its frame is
    // known.
    static void hold_fixed_size(QWidget& window, std::function<QSize()> wanted);

    // Moves the dialog's content (its layout, with every widget in it) into a scroll area that
    // asks for the content's whole size where the screen has room, and scrolls on a screen too
    // short for it. Called once the dialog's layout is complete.
    static void scroll_when_short(QDialog& dialog);
    // Sizes that scroll area to its content again at once (a line just shown), before the dialog
    // measures itself; it also follows by itself, at the next layout pass.
    static void refit_scroll(QDialog& dialog);
};

}  // namespace marivelt
