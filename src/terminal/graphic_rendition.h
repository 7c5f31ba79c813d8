#pragma once

#include "terminal/cell.h"
#include "terminal/csi_params.h"

namespace marivelt::terminal {

// Applies a select-graphic-rendition sequence to the pen: attributes on and off, indexed,
// 256-colour and direct colours in both the semicolon and the colon forms.
void apply_graphic_rendition(Cell& pen, const CsiParams& params);

}  // namespace marivelt::terminal
