#include "utils/ssh_buffer.h"

#include "utils/errors.h"

#include <openssl/bn.h>

namespace marivelt {

void SshBuffer::write_u32(std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    _data.append(bytes, 4);
}

void SshBuffer::write_string(const QByteArray& bytes) {
    write_u32(static_cast<std::uint32_t>(bytes.size()));
    _data.append(bytes);
}

void SshBuffer::write_mpint(const BIGNUM* value) {
    if (BN_is_negative(value)) throw InvalidArgumentError("Negative integers are not used in SSH keys");
    QByteArray magnitude(BN_num_bytes(value), '\0');
    BN_bn2bin(value, reinterpret_cast<unsigned char*>(magnitude.data()));
    write_mpint(magnitude);
}

void SshBuffer::write_mpint(const QByteArray& magnitude) {
    qsizetype start = 0;
    while (start < magnitude.size() && magnitude[start] == '\0') ++start;
    QByteArray bytes = magnitude.mid(start);
    if (!bytes.isEmpty() && (static_cast<unsigned char>(bytes[0]) & 0x80)) bytes.prepend('\0');
    write_string(bytes);
}

QByteArray SshBuffer::read_raw(qsizetype length) {
    if (length < 0 || length > remaining()) throw InvalidArgumentError("Truncated SSH data");
    QByteArray bytes = _data.mid(_position, length);
    _position += length;
    return bytes;
}

std::uint32_t SshBuffer::read_u32() {
    const QByteArray bytes = read_raw(4);
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

QByteArray SshBuffer::read_string() {
    const std::uint32_t length = read_u32();
    if (length > static_cast<std::uint64_t>(remaining())) throw InvalidArgumentError("Truncated SSH data");
    return read_raw(static_cast<qsizetype>(length));
}

QByteArray SshBuffer::read_mpint() {
    QByteArray bytes = read_string();
    if (!bytes.isEmpty() && (static_cast<unsigned char>(bytes[0]) & 0x80))
        throw InvalidArgumentError("Negative integer in SSH key data");
    qsizetype start = 0;
    while (start < bytes.size() && bytes[start] == '\0') ++start;
    return bytes.mid(start);
}

}  // namespace marivelt
