#pragma once

namespace marivelt {

inline constexpr const char* APP_NAME = "Marivelt";
inline constexpr const char* APP_VERSION = "2.9.876";
inline constexpr const char* ORGANIZATION_NAME = "Marivelt";

// Folders of the installation, relative to the installation folder (see install_dir()).
inline constexpr const char* RESOURCES_DIR = "resources";
inline constexpr const char* ICONS_DIR = "resources/icons";
inline constexpr const char* FONTS_DIR = "resources/fonts";
inline constexpr const char* IMAGES_DIR = "resources/images";
inline constexpr const char* THEMES_DIR = "ui/themes";

}  // namespace marivelt
