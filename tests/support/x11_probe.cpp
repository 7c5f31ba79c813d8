/*
 * Looks at and paints an X display over its own Xlib connection, or, in a build without Xlib,
 * answers each call with false or an empty value. The connection is opened by the constructor and
 * held in State, which keeps Xlib's types out of the header. A failed open leaves a null display,
 * which the other methods check before they call Xlib.
 */
#include "support/x11_probe.h"

#ifdef MARIVELT_TEST_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

#include <vector>

namespace marivelt::test {

#ifdef MARIVELT_TEST_HAVE_X11

struct X11Probe::State {
    ::Display* display = nullptr;
    // 0 until paint_root_halves() has made the pixmap, which tells the destructor whether there is
    // one to free.
    Pixmap background = 0;
};

namespace {

// X errors (a window that went away while we looked) must not end the test process.
int x11_probe_ignore_error(::Display*, XErrorEvent*) {
    return 0;
}

// The mask drops the alpha byte of a QRgb: 0xFFFF8000 becomes 0xFF8000.
unsigned long x11_probe_pixel_of(QRgb rgb) {
    // Xvfb's 24-bit TrueColor visual: 0xRRGGBB.
    return rgb & 0xFFFFFFu;
}

}  // namespace

bool X11Probe::available() {
    return true;
}

X11Probe::X11Probe(const QString& display_name) : _state(std::make_unique<State>()) {
    // The handler is one per process, not per connection, and stays in place after this probe is
    // gone. Xlib's default one prints the error and exits.
    XSetErrorHandler(x11_probe_ignore_error);
    _state->display = XOpenDisplay(display_name.toLocal8Bit().constData());
}

X11Probe::~X11Probe() {
    if (!_state->display) return;
    if (_state->background) XFreePixmap(_state->display, _state->background);
    XCloseDisplay(_state->display);
}

bool X11Probe::is_open() const {
    return _state->display != nullptr;
}

bool X11Probe::paint_root_halves(QRgb left, QRgb right) {
    ::Display* display = _state->display;
    if (!display) return false;
    const int screen = DefaultScreen(display);
    const ::Window root = RootWindow(display, screen);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    _state->background = XCreatePixmap(display, root, width, height, DefaultDepth(display, screen));
    GC gc = XCreateGC(display, _state->background, 0, nullptr);
    XSetForeground(display, gc, x11_probe_pixel_of(left));
    XFillRectangle(display, _state->background, gc, 0, 0, width / 2, height);
    XSetForeground(display, gc, x11_probe_pixel_of(right));
    // The right half takes the remainder, so an odd width leaves no gap: at 1281 the left is 640
    // wide and the right starts at 640 with 641.
    XFillRectangle(display, _state->background, gc, width / 2, 0, width - width / 2, height);
    XFreeGC(display, gc);
    // Setting the background does not repaint what is already shown; XClearWindow does. XSync then
    // waits until the server has handled the requests, so the picture is in place on return.
    XSetWindowBackgroundPixmap(display, root, _state->background);
    XClearWindow(display, root);
    XSync(display, False);
    return true;
}

std::optional<X11Probe::Window> X11Probe::find_window(const QString& prefix) const {
    ::Display* display = _state->display;
    if (!display) return std::nullopt;
    // A stack of windows still to visit, in place of recursion. XQueryTree lists siblings from
    // bottom to top and the last one pushed is popped first, so the topmost sibling's subtree is
    // searched first.
    std::vector<::Window> pending{DefaultRootWindow(display)};
    while (!pending.empty()) {
        const ::Window current = pending.back();
        pending.pop_back();
        char* name = nullptr;
        if (XFetchName(display, current, &name) && name) {
            const bool matches = QString::fromLocal8Bit(name).startsWith(prefix);
            XFree(name);
            XWindowAttributes attributes;
            // IsViewable asks that the window and its ancestors are mapped. A window with the
            // right name that fails this is passed over, and its children are still searched.
            if (matches && XGetWindowAttributes(display, current, &attributes) && attributes.map_state == IsViewable)
                return Window{current, attributes.width, attributes.height};
        }
        ::Window root_return = 0, parent_return = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, current, &root_return, &parent_return, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i) pending.push_back(children[i]);
            if (children) XFree(children);
        }
    }
    return std::nullopt;
}

std::optional<QRgb> X11Probe::pixel(unsigned long window, int x, int y) const {
    ::Display* display = _state->display;
    if (!display) return std::nullopt;
    // Fails for a window that is gone or not viewable, or a point outside it; with the error
    // ignored by the handler, this shows as a null image.
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    const unsigned long value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    // The alpha byte is 0 here, so a pixel painted from 0xFFFF0000 reads back as 0x00FF0000 and
    // does not equal the opaque QRgb.
    return static_cast<QRgb>(value & 0xFFFFFFu);
}

#else

// Empty but defined, because the unique_ptr needs a complete type to create and delete it.
struct X11Probe::State {};

bool X11Probe::available() {
    return false;
}
X11Probe::X11Probe(const QString&) : _state(std::make_unique<State>()) {}
X11Probe::~X11Probe() = default;
bool X11Probe::is_open() const {
    return false;
}
bool X11Probe::paint_root_halves(QRgb, QRgb) {
    return false;
}
std::optional<X11Probe::Window> X11Probe::find_window(const QString&) const {
    return std::nullopt;
}
std::optional<QRgb> X11Probe::pixel(unsigned long, int, int) const {
    return std::nullopt;
}

#endif

}  // namespace marivelt::test
