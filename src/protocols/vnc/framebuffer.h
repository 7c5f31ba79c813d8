#pragma once

#include <QImage>

namespace marivelt {

// The client's copy of the remote screen: width × height pixels of four bytes (blue,
// green, red, 0xFF), the memory layout of QImage::Format_RGB32. Every write is clipped
// to the screen, so a rectangle a server places partly outside changes only what lies
// inside.
class Framebuffer {
public:
    Framebuffer() = default;
    // Black; throws StateError when the memory cannot be had.
    Framebuffer(int width, int height);

    int width() const { return _image.width(); }
    int height() const { return _image.height(); }
    bool is_empty() const { return _image.isNull() || _image.width() == 0 || _image.height() == 0; }

    // One row of count pixels from the wire starting at (x, y); the fourth byte of each is set to 0xFF.
    void write_row(int x, int y, const char* pixels, int count);
    // Copies the block at (src_x, src_y) to (x, y) as if from an untouched copy; only pixels
    // whose source and destination both lie inside are copied.
    void copy_rect(int src_x, int src_y, int x, int y, int width, int height);
    // A deep copy of the whole screen; a null image when the screen is empty.
    QImage snapshot() const;
    // The whole screen copied into `frame`: into its own memory when it has the screen's size and
    // nothing else holds it, else into a new image. A big screen's memory is then had once, not
    // per frame, and no frame someone kept ever changes.
    void copy_into(QImage& frame) const;

private:
    QImage _image;
};

}  // namespace marivelt
