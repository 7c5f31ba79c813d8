#include "utils/sha256_stream.h"

#include "utils/file_digest.h"

#include <gtest/gtest.h>

#include <vector>

namespace marivelt {
namespace {

// Hashed in any pieces, empty ones among them, a text gives the digest of its whole.
TEST(Sha256Stream, GivesTheDigestOfTheJoinedPieces) {
    const QByteArray large(3 * 1024 * 1024 + 7, 'x');
    const std::vector<std::vector<QByteArray>> cases = {
        {},
        {QByteArray()},
        {"abc"},
        {"a", "", "bc"},
        {QByteArray("\0\x01\xff", 3), "zażółć"},
        {large, "tail", large.left(63), large.left(65)},
    };
    // The published test vector for "abc": the stream is checked against a known value too.
    {
        Sha256Stream abc;
        abc.add("ab");
        abc.add("c");
        EXPECT_EQ(abc.finish().toHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    }
    for (const std::vector<QByteArray>& pieces : cases) {
        Sha256Stream stream;
        QByteArray joined;
        for (const QByteArray& piece : pieces) {
            stream.add(piece);
            joined += piece;
        }
        EXPECT_EQ(stream.finish().toHex(), sha256_bytes(joined).toHex()) << pieces.size() << " pieces";
    }
}

}  // namespace
}  // namespace marivelt
