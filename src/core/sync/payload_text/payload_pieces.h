#pragma once

#include "core/sync/payload_text/payload_layout.h"
#include "core/sync/payloads/sync_entity.h"

#include <QByteArray>

#include <cstddef>
#include <optional>
#include <vector>

namespace marivelt {

// A payload file's text cut into parts of about equal size that parse apart: runs of
// consecutive elements of one top-level array, and each other top-level value whole.
// Every part must parse for the parts to stand for the text: then the text is an
// object whose members are the layout's keys, with the parts' values in order.
class PayloadPieces {
public:
    struct Piece {
        std::size_t member = 0;  // the layout member it belongs to
        qsizetype begin = 0;
        qsizetype end = 0;
        bool elements = false;  // a run of an array's elements, not a whole value
    };

    PayloadPieces(PayloadLayout layout, int pieces);

    const std::vector<Piece>& pieces() const { return _pieces; }

    // The piece's value (its elements as an array, at least one); nullopt when the
    // piece's text is not that.
    static std::optional<PayloadJson> read(const QByteArray& bytes, const Piece& piece);

    // The payload the pieces' values make, one for each piece in order; takes them apart.
    PayloadJson join(std::vector<PayloadJson>& values) const;

private:
    PayloadLayout _layout;
    std::vector<Piece> _pieces;
};

}  // namespace marivelt
