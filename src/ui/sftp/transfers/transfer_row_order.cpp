/*
 * Turns the slots' parts into list rows by counting. _part_of holds the part of each slot, and for
 * each part a tree counts the slots in it, so a row is the sizes of the earlier parts plus the
 * older slots of its own. These and _sizes must change together: add and move go through change,
 * while reset and a full add rebuild through grow.
 */
#include "ui/sftp/transfers/transfer_row_order.h"

namespace marivelt {

std::size_t TransferRowOrder::add(int part) {
    const std::size_t slot = _part_of.size();
    _part_of.push_back(static_cast<std::uint8_t>(part));
    if (_part_of.size() > _capacity) {
        // The new slot is already in _part_of, so grow counts it; calling change as well would
        // count it twice. The first add comes here too, since _capacity starts at 0.
        grow();
    } else {
        change(part, slot, 1);
    }
    return slot;
}

// Each value must be below kParts, as grow uses it as an index.
void TransferRowOrder::reset(const std::vector<std::uint8_t>& parts) {
    _part_of = parts;
    _capacity = 0;
    grow();
}

void TransferRowOrder::grow() {
    std::size_t capacity = 64;
    while (capacity < _part_of.size()) capacity *= 2;
    _capacity = capacity;
    for (int part = 0; part < kParts; ++part) {
        _trees[part].assign(capacity + 1, 0);
        _sizes[part] = 0;
    }
    // Each node gets its own slot, then hands its sum on to its parent: the trees in one pass.
    for (std::size_t slot = 0; slot < _part_of.size(); ++slot) {
        ++_trees[_part_of[slot]][slot + 1];
        ++_sizes[_part_of[slot]];
    }
    for (std::vector<int>& tree : _trees) {
        // The nodes must go upwards, so that each sum is complete before it is handed on. node &
        // (~node + 1) is the lowest set bit: for node 6 it is 2, so its parent is 8.
        for (std::size_t node = 1; node <= capacity; ++node) {
            const std::size_t parent = node + (node & (~node + 1));
            if (parent <= capacity) tree[parent] += tree[node];
        }
    }
}

void TransferRowOrder::change(int part, std::size_t slot, int by) {
    std::vector<int>& tree = _trees[part];
    for (std::size_t node = slot + 1; node <= _capacity; node += node & (~node + 1)) tree[node] += by;
    _sizes[part] += by;
}

int TransferRowOrder::older_in(int part, std::size_t slot) const {
    const std::vector<int>& tree = _trees[part];
    int count = 0;
    // Nodes 1 to slot stand for slots 0 to slot - 1, so the slot itself is left out. For slot 6
    // this adds node 6 (slots 4 and 5) and node 4 (slots 0 to 3).
    for (std::size_t node = slot; node > 0; node -= node & (~node + 1)) count += tree[node];
    return count;
}

int TransferRowOrder::first_row_of(int part) const {
    int row = 0;
    for (int before = 0; before < part; ++before) row += _sizes[before];
    return row;
}

int TransferRowOrder::row_of(std::size_t slot) const {
    const int part = _part_of[slot];
    return first_row_of(part) + older_in(part, slot);
}

// Needs a row from 0 to size() - 1. With parts 0, 1, 0 for slots 0 to 2, row 1 looks for the
// second slot of part 0: the descent passes node 2, which holds one, and returns slot 2.
std::size_t TransferRowOrder::slot_at(int row) const {
    int part = 0;
    while (part + 1 < kParts && row >= _sizes[part]) row -= _sizes[part++];
    // The lowest slot with row + 1 rows of the part up to it: a descent from the top of the tree.
    const std::vector<int>& tree = _trees[part];
    std::size_t node = 0;
    int left = row + 1;
    for (std::size_t step = _capacity; step > 0; step /= 2) {
        if (node + step <= _capacity && tree[node + step] < left) {
            node += step;
            left -= tree[node];
        }
    }
    return node;  // slots count from 0, the tree's nodes from 1
}

int TransferRowOrder::row_after_move(std::size_t slot, int part) const {
    const int from = _part_of[slot];
    if (from == part) return row_of(slot);
    // Leaving an earlier part moves the target part's start up by one. With parts 0, 1, 0, moving
    // slot 0 to part 1 gives 2 - 1 + 0 = row 1.
    return first_row_of(part) - (from < part ? 1 : 0) + older_in(part, slot);
}

void TransferRowOrder::move(std::size_t slot, int part) {
    const int from = _part_of[slot];
    if (from == part) return;
    change(from, slot, -1);
    change(part, slot, 1);
    _part_of[slot] = static_cast<std::uint8_t>(part);
}

}  // namespace marivelt
