/*
 * Finds the main window of another process by its process id and acts on it through native
 * handles, which travel as plain integers. Raising a window and setting its icon take a handle the
 * caller looked up before, while the close request does its own lookup from the pid. The icons are
 * loaded on first use and kept in two globals that have no lock.
 */
#include "protocols/rdp/window_platform.h"

#include "utils/logger.h"

#ifdef Q_OS_WIN
#include "base/constants.h"
#include "base/install_dir.h"

#include <QDir>

#include <windows.h>
#endif

namespace marivelt {

namespace {
#ifdef Q_OS_WIN
const Logger window_platform_log("marivelt.protocols.rdp.window_platform");

struct Search {
    DWORD pid;
    HWND best = nullptr;
    long long best_area = 0;
};

// Returns TRUE even for windows it skips, because FALSE would end the enumeration and make
// EnumWindows report failure, which find_toplevel_for_pid turns into an absent result.
BOOL CALLBACK collect_window(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->pid || !IsWindowVisible(window)) return TRUE;
    RECT rect;
    if (!GetWindowRect(window, &rect)) return TRUE;
    const long long width = rect.right - rect.left;
    const long long height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return TRUE;
    const long long area = width * height;
    // A 1920x1080 window (2,073,600) wins over a 300x200 dialog (60,000) whichever comes first.
    // Equal areas go to the higher handle value, so the choice does not change with the stacking
    // order in which windows are enumerated.
    if (area > search->best_area || (area == search->best_area && reinterpret_cast<std::uintptr_t>(window) >
                                                                      reinterpret_cast<std::uintptr_t>(search->best))) {
        search->best = window;
        search->best_area = area;
    }
    return TRUE;
}

HICON big_icon = nullptr;
HICON small_icon = nullptr;

void load_app_icons() {
    if (big_icon) return;
    const QString path =
        QDir::toNativeSeparators(install_path(QStringLiteral("%1/app_icon.ico").arg(QLatin1String(IMAGES_DIR))));
    const auto wide = path.toStdWString();
    big_icon = static_cast<HICON>(LoadImageW(nullptr, wide.c_str(), IMAGE_ICON, 32, 32, LR_LOADFROMFILE));
    small_icon = static_cast<HICON>(LoadImageW(nullptr, wide.c_str(), IMAGE_ICON, 16, 16, LR_LOADFROMFILE));
}
#endif
}  // namespace

bool WindowPlatform::can_raise_windows() {
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

std::optional<WindowPlatform::WindowId> WindowPlatform::find_toplevel_for_pid(std::int64_t pid) {
#ifdef Q_OS_WIN
    // A negative pid would wrap to a large DWORD in the cast below and could match an unrelated
    // process.
    if (pid <= 0) return std::nullopt;
    Search search{static_cast<DWORD>(pid)};
    if (!EnumWindows(collect_window, reinterpret_cast<LPARAM>(&search))) return std::nullopt;
    if (!search.best) return std::nullopt;
    return reinterpret_cast<WindowId>(search.best);
#else
    (void)pid;
    return std::nullopt;
#endif
}

void WindowPlatform::bring_window_to_front(WindowId window) {
#ifdef Q_OS_WIN
    HWND hwnd = reinterpret_cast<HWND>(window);
    // Only a minimised window is restored, since SW_RESTORE would also shrink a maximised one.
    if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
    const DWORD window_thread = GetWindowThreadProcessId(hwnd, nullptr);
    const DWORD own_thread = GetCurrentThreadId();
    bool attached = false;
    // Windows limits which threads may change the foreground window, so this thread briefly shares
    // input state with the window's thread. A thread id of 0 means the handle is no longer valid,
    // and a thread cannot attach to itself.
    if (window_thread != 0 && window_thread != own_thread)
        attached = AttachThreadInput(own_thread, window_thread, TRUE);
    if (!SetForegroundWindow(hwnd))
        window_platform_log.debug("BringToFront failed for HWND %s", QString::number(window));
    // Undone only if the attach succeeded; left in place, a stalled client could hold up this
    // thread's input too.
    if (attached) AttachThreadInput(own_thread, window_thread, FALSE);
#else
    (void)window;
#endif
}

void WindowPlatform::apply_app_icon(WindowId window) {
#ifdef Q_OS_WIN
    load_app_icons();
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (big_icon) SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon));
    if (big_icon || small_icon)
        SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon ? small_icon : big_icon));
#else
    (void)window;
#endif
}

void WindowPlatform::post_close_to_main_window(std::int64_t pid) {
#ifdef Q_OS_WIN
    const auto window = find_toplevel_for_pid(pid);
    if (!window) return;
    // Posting returns at once, so the process may still be running afterwards.
    PostMessageW(reinterpret_cast<HWND>(*window), WM_CLOSE, 0, 0);
    window_platform_log.debug("WM_CLOSE sent to FreeRDP HWND %s (pid=%s)", QString::number(*window),
                              QString::number(pid));
#else
    (void)pid;
#endif
}

std::optional<std::pair<int, int>> WindowPlatform::primary_monitor_resolution() {
#ifdef Q_OS_WIN
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    // GetSystemMetrics returns 0 on failure, which becomes an absent result.
    if (width > 0 && height > 0) return std::make_pair(width, height);
#endif
    return std::nullopt;
}

}  // namespace marivelt
