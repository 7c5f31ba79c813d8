#pragma once

#include <QByteArray>

#include <optional>
#include <string>
#include <vector>

namespace marivelt {

// Where a payload file's text can be cut so that its parts parse apart: the members of
// the top-level object and, for each array among them, the separators of its elements.
// The scan reads the text once, tracking strings and escapes; it proves nothing about
// the values, which the parse of each part does. It gives up (nullopt) on any text that
// is not a single object with distinct keys, nests deeper than allowed or has anything
// but whitespace after the object: the whole parse then decides.
class PayloadLayout {
public:
    struct Member {
        std::string key;  // decoded
        qsizetype value_begin = 0;
        qsizetype value_end = 0;  // one past the value's last byte
        // For an array: the offsets of its '[', of each comma between its elements and
        // of its ']'; element i lies between separators i and i + 1. Empty for any other value.
        std::vector<qsizetype> separators;
        bool is_array() const { return !separators.empty(); }
        // An array whose brackets hold only whitespace.
        bool empty_array = false;
    };

    static std::optional<PayloadLayout> scan(const QByteArray& bytes, int max_depth);

    const std::vector<Member>& members() const { return _members; }

private:
    std::vector<Member> _members;
};

}  // namespace marivelt
