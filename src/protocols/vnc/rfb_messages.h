#pragma once

#include <QByteArray>

#include <cstdint>

// Byte layouts of the RFB 3.8 messages the client writes, and the readers of the
// big-endian integers it receives (RFC 6143).
namespace marivelt::rfb {

inline constexpr int kEncodingRaw = 0;
inline constexpr int kEncodingCopyRect = 1;

// Bounds on what a server may announce, checked before anything is allocated.
inline constexpr int kMaxFramebufferSide = 16384;
// Three 4K screens side by side are 25 million; a desktop bigger than this would make us
// hold gigabytes for a server's word.
inline constexpr std::int64_t kMaxFramebufferPixels = 64'000'000;
inline constexpr std::uint32_t kMaxTextLength = 64 * 1024;

QByteArray client_version();
QByteArray set_pixel_format();
QByteArray set_encodings();
QByteArray framebuffer_update_request(bool incremental, int width, int height);
QByteArray key_event(bool down, std::uint32_t keysym);
QByteArray pointer_event(int button_mask, int x, int y);
QByteArray client_cut_text(const QByteArray& latin1);

std::uint16_t u16(const char* data);
std::uint32_t u32(const char* data);
std::int32_t s32(const char* data);

}  // namespace marivelt::rfb
