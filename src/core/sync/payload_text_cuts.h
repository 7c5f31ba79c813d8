#pragma once

#include "core/sync/payload_file_writer.h"
#include "core/sync/sync_entity.h"

#include <QtGlobal>

#include <vector>

namespace marivelt {

// Where a payload's file text is cut so that its parts can be written side by side:
// between elements of its top-level arrays, into parts of about equal size. The sizes
// are estimated from a few elements of each array, without writing the payload.
class PayloadTextCuts {
public:
    // At most `pieces` - 1 cuts, in order; none when the payload is not an object or has
    // no array of two elements or more.
    PayloadTextCuts(const PayloadJson& payload, int pieces);

    const std::vector<PayloadFileWriter::Cut>& cuts() const { return _cuts; }
    // About the bytes of the whole text.
    qsizetype estimated_size() const { return _estimated_size; }

private:
    std::vector<PayloadFileWriter::Cut> _cuts;
    qsizetype _estimated_size = 0;
};

}  // namespace marivelt
