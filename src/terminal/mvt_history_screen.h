#pragma once

#include "terminal/screen.h"

namespace marivelt::terminal {

// The terminal widget's screen: the screen with history plus scroll up (SU,
// CSI Ps S) and scroll down (SD, CSI Ps T).
class MVTHistoryScreen : public Screen {
public:
    using Screen::Screen;

    // `extra` is true when the sequence carried more than the count (a second
    // parameter or a private marker); such a sequence does nothing.
    void scroll_up(int count, bool extra = false);
    void scroll_down(int count, bool extra = false);
};

}  // namespace marivelt::terminal
