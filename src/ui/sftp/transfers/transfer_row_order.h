#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace marivelt {

// Where each transfer row stands in a list split into parts (running, waiting, ended), each part in the
// order its rows were added. Rows are known by their slot, the count of rows added before them; a row's
// place, the row at a place and a move to another part each cost a few steps of a binary tree over the
// slots, however long the list.
class TransferRowOrder {
public:
    static constexpr int kParts = 3;

    // Appends a slot in `part` and returns it; its place is after every older row of that part.
    std::size_t add(int part);
    // Starts again from the parts of slots 0, 1, ...
    void reset(const std::vector<std::uint8_t>& parts);

    int size() const { return static_cast<int>(_part_of.size()); }
    int part_of(std::size_t slot) const { return _part_of[slot]; }
    int row_of(std::size_t slot) const;
    std::size_t slot_at(int row) const;
    // The row the slot will hold once moved to `part`.
    int row_after_move(std::size_t slot, int part) const;
    void move(std::size_t slot, int part);
    // The row the next slot added to `part` will hold.
    int row_of_next(int part) const { return first_row_of(part) + _sizes[static_cast<std::size_t>(part)]; }

private:
    int first_row_of(int part) const;
    // Rows of `part` in slots below `slot`.
    int older_in(int part, std::size_t slot) const;
    void change(int part, std::size_t slot, int by);
    void grow();

    std::vector<std::uint8_t> _part_of;
    // One Fenwick tree per part over the slots (1-based, its size a power of two): the part's rows.
    std::vector<int> _trees[kParts];
    int _sizes[kParts] = {0, 0, 0};
    std::size_t _capacity = 0;
};

}  // namespace marivelt
