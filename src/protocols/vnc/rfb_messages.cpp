/*
 * Builds each client message as a complete byte array and decodes the integers that come back. The
 * put helpers append to the array in wire order, high byte first, so the order of calls in a
 * builder is the message layout. Nothing here touches a socket or keeps state.
 */
#include "protocols/vnc/rfb_messages.h"

namespace marivelt::rfb {

namespace {

void put_u8(QByteArray& out, unsigned value) {
    out.append(static_cast<char>(value & 0xFF));
}
// 0x1234 goes out as 0x12, 0x34; put_u8 masks, so the upper bits of value are dropped silently.
void put_u16(QByteArray& out, unsigned value) {
    put_u8(out, value >> 8);
    put_u8(out, value);
}
void put_u32(QByteArray& out, std::uint32_t value) {
    put_u16(out, value >> 16);
    put_u16(out, value & 0xFFFF);
}
void put_padding(QByteArray& out, int count) {
    out.append(count, '\0');
}

}  // namespace

QByteArray client_version() {
    return QByteArrayLiteral("RFB 003.008\n");
}

// Red, green and blue sit at shifts 16, 8 and 0, so a little-endian pixel arrives as blue, green,
// red, unused. Framebuffer::write_row copies pixels without converting them and depends on exactly
// this layout.
QByteArray set_pixel_format() {
    QByteArray out;
    put_u8(out, 0);
    put_padding(out, 3);
    put_u8(out, 32);  // bits per pixel
    put_u8(out, 24);  // depth
    put_u8(out, 0);   // little-endian: blue, green, red, unused in memory
    put_u8(out, 1);   // true colour
    put_u16(out, 255);
    put_u16(out, 255);
    put_u16(out, 255);
    put_u8(out, 16);
    put_u8(out, 8);
    put_u8(out, 0);
    put_padding(out, 3);
    return out;
}

QByteArray set_encodings() {
    QByteArray out;
    put_u8(out, 2);
    put_padding(out, 1);
    // This count must match the number of encodings appended below, or the server misreads the
    // stream. Their order states preference, CopyRect first.
    put_u16(out, 2);
    put_u32(out, kEncodingCopyRect);
    put_u32(out, kEncodingRaw);
    return out;
}

QByteArray framebuffer_update_request(bool incremental, int width, int height) {
    QByteArray out;
    put_u8(out, 3);
    put_u8(out, incremental ? 1 : 0);
    put_u16(out, 0);
    put_u16(out, 0);
    put_u16(out, static_cast<unsigned>(width));
    put_u16(out, static_cast<unsigned>(height));
    return out;
}

QByteArray key_event(bool down, std::uint32_t keysym) {
    QByteArray out;
    put_u8(out, 4);
    put_u8(out, down ? 1 : 0);
    put_padding(out, 2);
    put_u32(out, keysym);
    return out;
}

// Coordinates must already lie inside the screen: only 16 bits are sent, so -1 would go out as
// 65535.
QByteArray pointer_event(int button_mask, int x, int y) {
    QByteArray out;
    put_u8(out, 5);
    put_u8(out, static_cast<unsigned>(button_mask));
    put_u16(out, static_cast<unsigned>(x));
    put_u16(out, static_cast<unsigned>(y));
    return out;
}

QByteArray client_cut_text(const QByteArray& latin1) {
    QByteArray out;
    put_u8(out, 6);
    put_padding(out, 3);
    put_u32(out, static_cast<std::uint32_t>(latin1.size()));
    out.append(latin1);
    return out;
}

std::uint16_t u16(const char* data) {
    // Plain char may be signed, and a byte such as 0xFF would then sign-extend and spoil the OR.
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

std::uint32_t u32(const char* data) {
    // The cast comes before the shift because a 16-bit value promotes to int, where a set top bit
    // would overflow.
    return (static_cast<std::uint32_t>(u16(data)) << 16) | u16(data + 2);
}

std::int32_t s32(const char* data) {
    return static_cast<std::int32_t>(u32(data));
}

}  // namespace marivelt::rfb
