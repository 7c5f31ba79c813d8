/*
 * Turns a scanned payload text into ranges that can be parsed apart, and puts the parsed values
 * back together as one object. The constructor walks the layout once and fixes the order of the
 * pieces; read() needs only the text and one piece, so its calls can run side by side; join()
 * walks the layout again in the same order. Position alone links the two walks: value n must
 * belong to piece n.
 */
#include "core/sync/payload_text/payload_pieces.h"

#include "core/sync/payload_text/payload_piece_reader.h"

#include <algorithm>

namespace marivelt {

PayloadPieces::PayloadPieces(PayloadLayout layout, int pieces) : _layout(std::move(layout)) {
    const std::vector<PayloadLayout::Member>& members = _layout.members();
    qsizetype array_bytes = 0;
    for (const PayloadLayout::Member& member : members) {
        if (member.is_array()) array_bytes += member.value_end - member.value_begin;
    }
    // The target is shared out over the arrays' bytes only: 1000 bytes of arrays in 4 pieces give
    // 250. The two lower bounds of 1 rule out a division by zero and a target of zero.
    const qsizetype piece_bytes = std::max<qsizetype>(1, array_bytes / std::max(1, pieces));
    for (std::size_t index = 0; index < members.size(); ++index) {
        const PayloadLayout::Member& member = members[index];
        if (!member.is_array()) {
            _pieces.push_back({index, member.value_begin, member.value_end, false});
            continue;
        }
        // An empty array gets no piece, since read_elements() refuses a run without an element;
        // join() rebuilds it from the layout alone.
        if (member.empty_array) continue;
        // Each element lies between two separators; a piece runs from just after one to
        // just before a later one, so the commas between pieces are in none.
        const std::vector<qsizetype>& separators = member.separators;
        qsizetype begin = separators.front() + 1;
        for (std::size_t next = 1; next < separators.size(); ++next) {
            const qsizetype end = separators[next];
            // A run closes at the first separator that brings it to the target; the array's last
            // separator closes whatever is left, however short.
            if (end - begin >= piece_bytes || next + 1 == separators.size()) {
                _pieces.push_back({index, begin, end, true});
                begin = end + 1;
            }
        }
    }
}

std::optional<PayloadJson> PayloadPieces::read(const QByteArray& bytes, const Piece& piece) {
    const char* const begin = bytes.constData() + piece.begin;
    const char* const end = bytes.constData() + piece.end;
    return piece.elements ? PayloadPieceReader::read_elements(begin, end) : PayloadPieceReader::read(begin, end);
}

PayloadJson PayloadPieces::join(std::vector<PayloadJson>& values) const {
    PayloadJson payload = PayloadJson::object();
    auto& members = *payload.get_ptr<PayloadJson::object_t*>();
    members.reserve(_layout.members().size());
    std::size_t piece = 0;
    for (std::size_t index = 0; index < _layout.members().size(); ++index) {
        const PayloadLayout::Member& member = _layout.members()[index];
        if (!member.is_array()) {
            members.PayloadJson::object_t::Container::emplace_back(member.key, std::move(values[piece++]));
            continue;
        }
        const std::size_t first = piece;
        std::size_t count = 0;
        while (piece < _pieces.size() && _pieces[piece].member == index) count += values[piece++].size();
        PayloadJson list = PayloadJson::array();
        auto& elements = *list.get_ptr<PayloadJson::array_t*>();
        elements.reserve(count);
        for (std::size_t part = first; part < piece; ++part) {
            for (PayloadJson& element : *values[part].get_ptr<PayloadJson::array_t*>())
                elements.push_back(std::move(element));
            // The moved-from elements still take up this part's array, so it is dropped before the
            // next part is joined.
            values[part] = PayloadJson();
        }
        members.PayloadJson::object_t::Container::emplace_back(member.key, std::move(list));
    }
    return payload;
}

}  // namespace marivelt
