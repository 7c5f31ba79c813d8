#pragma once

#include <QByteArray>

#include <openssl/types.h>
#include <cstdint>

namespace marivelt {

// The SSH wire encoding (RFC 4251 section 5): big-endian integers, length-prefixed
// strings and mpints. Writing appends; reading consumes from a cursor and raises
// InvalidArgumentError on a field that runs past the end, so a cut or hostile blob
// never reads outside the buffer.
class SshBuffer {
public:
    SshBuffer() = default;
    explicit SshBuffer(QByteArray data) : _data(std::move(data)) {}

    const QByteArray& data() const { return _data; }
    qsizetype remaining() const { return _data.size() - _position; }
    bool at_end() const { return remaining() == 0; }

    void write_raw(const QByteArray& bytes) { _data.append(bytes); }
    void write_u32(std::uint32_t value);
    void write_string(const QByteArray& bytes);
    void write_string(const char* text) { write_string(QByteArray(text)); }
    // Two's complement, big-endian, minimal length; a leading zero byte keeps a
    // positive value whose top bit is set from reading as negative.
    void write_mpint(const BIGNUM* value);
    // An unsigned big-endian magnitude as an mpint.
    void write_mpint(const QByteArray& magnitude);

    QByteArray read_raw(qsizetype length);
    std::uint32_t read_u32();
    QByteArray read_string();
    // Returns the magnitude of a non-negative mpint without leading zeros.
    QByteArray read_mpint();

private:
    QByteArray _data;
    qsizetype _position = 0;
};

}  // namespace marivelt
