#pragma once

#include "terminal/stream.h"

namespace marivelt::terminal {

// The control sequences every stream understands, by final character: cursor movement, erasing,
// editing, modes, margins, rendition and cursor saving.
Stream::CsiTable make_base_csi_table();

}  // namespace marivelt::terminal
