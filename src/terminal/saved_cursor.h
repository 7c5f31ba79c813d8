#pragma once

#include "terminal/cell.h"
#include "terminal/charset_state.h"

namespace marivelt::terminal {

// What saving the cursor keeps: its place, the pen, the character sets and the modes that go with it.
struct SavedCursor {
    int x = 0;
    int y = 0;
    Cell attrs;
    CharsetState charset;
    bool origin = false;
    bool wrap_pending = false;
};

}  // namespace marivelt::terminal
