#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace marivelt {

// Blowfish with the "expensive key schedule" steps of bcrypt (Provos and Mazieres),
// which bcrypt_pbkdf needs and no system library exports. A new object holds the
// initial state (the hexadecimal digits of pi); the plain Blowfish key schedule is
// expand_key(key) on a new object.
class Blowfish {
public:
    Blowfish();
    ~Blowfish();
    Blowfish(const Blowfish&) = delete;
    Blowfish& operator=(const Blowfish&) = delete;

    // Mixes key (read cyclically) into the state: the classic key schedule.
    void expand_key(const std::uint8_t* key, std::size_t key_length);
    // The salted key schedule: like expand_key, with the salt (read cyclically)
    // folded into every block that is enciphered along the way.
    void expand_key(const std::uint8_t* salt, std::size_t salt_length, const std::uint8_t* key, std::size_t key_length);

    void encipher(std::uint32_t& left, std::uint32_t& right) const;
    void decipher(std::uint32_t& left, std::uint32_t& right) const;
    // Enciphers consecutive (left, right) word pairs in place; count is the number of words.
    void encipher_words(std::uint32_t* words, std::size_t count) const;

    // Reads the next 4 bytes of data, big-endian, wrapping around at its end.
    static std::uint32_t stream_to_word(const std::uint8_t* data, std::size_t length, std::size_t& position);

private:
    std::uint32_t f(std::uint32_t x) const;

    std::array<std::uint32_t, 18> _p;
    std::array<std::array<std::uint32_t, 256>, 4> _s;
};

}  // namespace marivelt
