#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace marivelt {

// The few native window calls the RDP client needs on Windows (its window lives in
// another process). Everywhere else each call does nothing and finds nothing.
class WindowPlatform {
public:
    using WindowId = std::uintptr_t;

    WindowPlatform() = delete;

    // Whether this system lets us find and raise another process's window.
    static bool can_raise_windows();
    // The largest visible top-level window of a process; absent for pid 0 or none found.
    static std::optional<WindowId> find_toplevel_for_pid(std::int64_t pid);
    // Restores a minimised window and makes it the foreground window.
    static void bring_window_to_front(WindowId window);
    // Gives a window the application's icon (big and small).
    static void apply_app_icon(WindowId window);
    // Asks the process's main window to close, without waiting.
    static void post_close_to_main_window(std::int64_t pid);
    // Width and height of the primary monitor in pixels.
    static std::optional<std::pair<int, int>> primary_monitor_resolution();
};

}  // namespace marivelt
