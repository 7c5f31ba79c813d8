#pragma once

#include "terminal/stream.h"

namespace marivelt::terminal {

// The terminal widget's parser: the Stream whose CSI table also maps "S" to
// scroll up and "T" to scroll down of an MVTHistoryScreen.
class MVTStream : public Stream {
public:
    using Stream::Stream;

    static const CsiTable& mvt_csi_table();

protected:
    const CsiTable& csi_table() const override { return mvt_csi_table(); }
};

}  // namespace marivelt::terminal
