#pragma once

#include "core/sync/payload_text/payload_file_writer.h"
#include "core/sync/payloads/sync_entity.h"

#include <QtGlobal>

#include <cstddef>
#include <vector>

namespace marivelt {

// Where a payload's file text is cut so that its parts can be written side by side:
// between elements of its top-level arrays, into parts of about equal size. The sizes
// are estimated from a few elements of each array, without writing the payload, which
// must outlive this.
class PayloadTextCuts {
public:
    explicit PayloadTextCuts(const PayloadJson& payload);

    // Places at most `pieces` - 1 cuts, in order; none when the payload is not an object
    // or has no array of two elements or more.
    void cut_into(int pieces);

    const std::vector<PayloadFileWriter::Cut>& cuts() const { return _cuts; }
    // About the bytes of the whole text, and of the part before cut `part` (after the last
    // cut for cuts().size()).
    qsizetype estimated_size() const { return _estimated_size; }
    qsizetype estimated_part_size(std::size_t part) const;

private:
    const PayloadJson::object_t* _members = nullptr;
    // Each member's estimated first element's place in the text and, for an array of two
    // elements or more, its element's size (0 for any other).
    std::vector<qsizetype> _element_starts;
    std::vector<qsizetype> _element_sizes;
    qsizetype _estimated_size = 0;
    std::vector<PayloadFileWriter::Cut> _cuts;
    std::vector<qsizetype> _cut_offsets;
};

}  // namespace marivelt
