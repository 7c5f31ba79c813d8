#pragma once

#include "oauth_clients.h"

#include <QString>

namespace marivelt {

inline constexpr const char* APP_NAME = "Marivelt";
inline constexpr const char* APP_VERSION = "2.9.876";
inline constexpr const char* ORGANIZATION_NAME = "Marivelt";

// Distribution settings shown on the about page; a build may override them with
// -DMARIVELT_APP_AUTHOR=... and the like.
#ifndef MARIVELT_APP_AUTHOR
#define MARIVELT_APP_AUTHOR "Marivelt developers"
#endif
#ifndef MARIVELT_APP_AUTHOR_WEBSITE
#define MARIVELT_APP_AUTHOR_WEBSITE "https://marivelt.example.org"
#endif
#ifndef MARIVELT_APP_DONATE_URL
#define MARIVELT_APP_DONATE_URL "https://marivelt.example.org/donate"
#endif
#ifndef MARIVELT_APP_PRIVACY_URL
#define MARIVELT_APP_PRIVACY_URL "https://marivelt.example.org/privacy"
#endif
#ifndef MARIVELT_APP_LICENSES_URL
#define MARIVELT_APP_LICENSES_URL "https://marivelt.example.org/licenses"
#endif

inline constexpr const char* APP_AUTHOR = MARIVELT_APP_AUTHOR;
inline constexpr const char* APP_AUTHOR_WEBSITE = MARIVELT_APP_AUTHOR_WEBSITE;
inline constexpr const char* APP_DONATE_URL = MARIVELT_APP_DONATE_URL;
inline constexpr const char* APP_PRIVACY_URL = MARIVELT_APP_PRIVACY_URL;
inline constexpr const char* APP_LICENSES_URL = MARIVELT_APP_LICENSES_URL;
inline constexpr const char* OAUTH_ONEDRIVE_CLIENT_ID = MARIVELT_OAUTH_ONEDRIVE_CLIENT_ID;
inline constexpr const char* OAUTH_GOOGLE_CLIENT_ID = MARIVELT_OAUTH_GOOGLE_CLIENT_ID;
inline constexpr const char* OAUTH_DROPBOX_APP_KEY = MARIVELT_OAUTH_DROPBOX_APP_KEY;

// Taskbar grouping identity on Windows.
inline constexpr const char* WINDOWS_APP_USER_MODEL_ID = "MVT.Marivelt.Client.1";

// Folders of the installation, relative to the installation folder (see install_dir()).
inline constexpr const char* RESOURCES_DIR = "resources";
inline constexpr const char* ICONS_DIR = "resources/icons";
inline constexpr const char* FONTS_DIR = "resources/fonts";
inline constexpr const char* IMAGES_DIR = "resources/images";
inline constexpr const char* THEMES_DIR = "ui/themes";

// The colours every widget takes when it is built: the active palette's 17 values
// ("#rrggbb") plus the four connection-state colours derived from them. Never
// instantiated; holds the "amber" dark palette until apply_palette is called.
// GUI thread only.
class Colors {
public:
    Colors() = delete;

    static QString BG_PRIMARY;
    static QString BG_SURFACE;
    static QString BG_DARKER;
    static QString BG_HOVER;
    static QString BG_ACTIVE;
    static QString ACCENT;
    static QString ACCENT_HOVER;
    static QString ACCENT_LIGHT;
    static QString TEXT_PRIMARY;
    static QString TEXT_SECONDARY;
    static QString TEXT_MUTED;
    static QString BORDER;
    static QString BORDER_FOCUS;
    static QString SUCCESS;
    static QString WARNING;
    static QString DANGER;
    static QString INFO;

    // Connection states.
    static QString CONNECTED;
    static QString DISCONNECTED;
    static QString CONNECTING;
    static QString ERROR;

    // Copies a palette of PALETTES (or PALETTES_LIGHT when theme is exactly "light")
    // into the attributes; an unknown or empty name gives DEFAULT_PALETTE.
    static void apply_palette(const QString& name, const QString& theme = QStringLiteral("dark"));

    // The current value of one of the 17 palette keys or the four state colours by
    // name ("ACCENT"); empty for any other name.
    static QString value(const QString& key);
};

}  // namespace marivelt
