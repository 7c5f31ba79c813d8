#pragma once

#include "core/sync/payloads/sync_entity.h"

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace marivelt::testing {

// Random JSON values of every kind, nested a little, with texts made of awkward pieces:
// for comparing two ways of writing or reading one payload. A seed gives the same
// values every time.
class RandomJson {
public:
    struct Shape {
        std::vector<std::string> text_pieces;
        int text_length;     // the most pieces of a text value
        int object_members;  // the most members of a nested object
    };

    RandomJson(unsigned seed, Shape shape) : _random(seed), _shape(std::move(shape)) {}

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(_random); }

    PayloadJson value(int depth) {
        switch (pick(0, depth < 3 ? 9 : 7)) {
            case 0:
                return nullptr;
            case 1:
                return pick(0, 1) == 1;
            case 2:
                return pick(-1000000, 1000000);
            case 3:
                return std::uniform_int_distribution<std::uint64_t>()(_random);
            case 4:
                return std::uniform_real_distribution<double>(-1e6, 1e6)(_random);
            case 5:
            case 6:
            case 7:
                return text(_shape.text_length);
            case 8: {
                PayloadJson list = PayloadJson::array();
                for (int i = pick(0, 4); i > 0; --i) list.push_back(value(depth + 1));
                return list;
            }
            default: {
                PayloadJson object = PayloadJson::object();
                for (int i = pick(0, _shape.object_members); i > 0; --i) object[text(6)] = value(depth + 1);
                return object;
            }
        }
    }

    std::string text(int longest) {
        std::string text;
        for (int i = pick(0, longest); i > 0; --i)
            text +=
                _shape.text_pieces[static_cast<std::size_t>(pick(0, static_cast<int>(_shape.text_pieces.size()) - 1))];
        return text;
    }

private:
    std::mt19937 _random;
    Shape _shape;
};

}  // namespace marivelt::testing
