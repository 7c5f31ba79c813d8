#pragma once

#include <QDesktopServices>
#include <QUrl>

#include <functional>

namespace marivelt {

// Opens an address in the system web browser. Sign-in pages take one, so that tests can
// play the browser instead.
using UrlOpener = std::function<void(const QUrl&)>;

inline UrlOpener system_browser() {
    return [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

}  // namespace marivelt
