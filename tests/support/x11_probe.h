#pragma once

#include <QRgb>
#include <QString>

#include <memory>
#include <optional>

namespace marivelt::test {

// A client connection to an X display for what a test needs to see or set there: the desktop's
// picture, and the windows other programs show and what they show. Xlib stays inside.
class X11Probe {
public:
    // Whether the tests were built with Xlib.
    static bool available();

    explicit X11Probe(const QString& display_name);
    ~X11Probe();

    X11Probe(const X11Probe&) = delete;
    X11Probe& operator=(const X11Probe&) = delete;

    bool is_open() const;

    // The root window's background: the left half in `left`, the right half in `right`. Kept while
    // this probe lives.
    bool paint_root_halves(QRgb left, QRgb right);

    struct Window {
        unsigned long id = 0;
        int width = 0;
        int height = 0;
    };
    // The first mapped window, anywhere in the tree, whose name begins with `prefix`.
    std::optional<Window> find_window(const QString& prefix) const;
    // One pixel of a window's contents, as 0xRRGGBB.
    std::optional<QRgb> pixel(unsigned long window, int x, int y) const;

private:
    struct State;
    std::unique_ptr<State> _state;
};

}  // namespace marivelt::test
