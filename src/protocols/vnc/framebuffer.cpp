/*
 * Keeps the remote screen in one QImage and clips each write before any pixel is touched. Rows
 * from the wire enter through write_row, and blocks already on screen move through copy_rect.
 * Readers get deep copies, so later writes don't show in a frame handed out. Nothing here locks,
 * so callers must keep writes and copies from overlapping in time.
 */
#include "protocols/vnc/framebuffer.h"

#include "utils/errors.h"

#include <algorithm>
#include <cstring>

namespace marivelt {

Framebuffer::Framebuffer(int width, int height) {
    if (width <= 0 || height <= 0) return;
    _image = QImage(width, height, QImage::Format_RGB32);
    if (_image.isNull())
        throw StateError("Cannot allocate a framebuffer of " + std::to_string(width) + "x" + std::to_string(height));
    _image.fill(0xFF000000u);
}

void Framebuffer::write_row(int x, int y, const char* pixels, int count) {
    if (is_empty() || y < 0 || y >= height() || x >= width()) return;
    // With x = -3 and count = 10 on a screen 100 wide, skip is 3, first is 0 and visible is 7, so
    // reading starts 12 bytes into pixels.
    int skip = x < 0 ? -x : 0;
    const int first = x + skip;
    const int visible = std::min(count - skip, width() - first);
    if (visible <= 0) return;
    auto* target = reinterpret_cast<quint32*>(_image.scanLine(y)) + first;
    const char* source = pixels + static_cast<std::size_t>(skip) * 4;
    for (int i = 0; i < visible; ++i) {
        quint32 value;
        // The wire buffer need not be aligned for a quint32, hence memcpy rather than a cast.
        std::memcpy(&value, source + static_cast<std::size_t>(i) * 4, 4);
        target[i] = value | 0xFF000000u;
    }
}

void Framebuffer::copy_rect(int src_x, int src_y, int x, int y, int width, int height) {
    if (is_empty() || width <= 0 || height <= 0) return;
    // Rows and columns where both the source and the destination are inside the screen.
    const int left = std::max({0, -src_x, -x});
    const int top = std::max({0, -src_y, -y});
    // On a screen 100 wide, src_x = 90, x = 0 and width = 20 give left 0 and right 10, so ten
    // columns are copied.
    const int right = std::min({width, this->width() - src_x, this->width() - x});
    const int bottom = std::min({height, this->height() - src_y, this->height() - y});
    if (left >= right || top >= bottom) return;
    // Source and destination may overlap; without this temporary, early rows would overwrite
    // source rows still to be read.
    const QImage source = _image.copy(src_x + left, src_y + top, right - left, bottom - top);
    const std::size_t row_bytes = static_cast<std::size_t>(right - left) * 4;
    for (int row = 0; row < bottom - top; ++row) {
        std::memcpy(_image.scanLine(y + top + row) + static_cast<std::size_t>(x + left) * 4, source.constScanLine(row),
                    row_bytes);
    }
}

QImage Framebuffer::snapshot() const {
    if (is_empty()) return {};
    return _image.copy();
}

void Framebuffer::copy_into(QImage& frame) const {
    if (is_empty()) {
        frame = QImage();
        return;
    }
    // A shared frame is replaced, not written, because its other holders must keep their pixels.
    if (frame.size() != _image.size() || frame.format() != _image.format() || !frame.isDetached()) {
        frame = _image.copy();
        return;
    }
    std::memcpy(frame.bits(), _image.constBits(), static_cast<std::size_t>(_image.sizeInBytes()));
}

}  // namespace marivelt
