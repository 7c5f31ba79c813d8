/*
 * Resolves the colours a terminal paints with. The constructor fills the palette from a built-in
 * table, load_scheme overlays a named scheme from the installed JSON file, and resolve turns a
 * cell's colour text into a QColor from that state. The table's order is the palette's index
 * order, so names and indexes below 16 both follow the loaded scheme, while higher indexes are
 * computed.
 */
#include "ui/connections/terminal/terminal_colors.h"

#include "base/install_dir.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <iterator>

namespace marivelt {

namespace {

struct PaletteEntry {
    const char* name;
    const char* color;
    // Key in the scheme's JSON object, or null for a slot that load_scheme leaves alone.
    const char* scheme_key;
};

// The palette in table order; 0-15 are also the first 16 of the 256-colour set.
constexpr PaletteEntry kPalette[] = {
    {"black", "#45475a", "black"},
    {"red", "#f38ba8", "red"},
    {"green", "#a6e3a1", "green"},
    {"yellow", "#f9e2af", "yellow"},
    {"blue", "#89b4fa", "blue"},
    {"magenta", "#cba6f7", "magenta"},
    {"cyan", "#94e2d5", "cyan"},
    {"white", "#bac2de", "white"},
    {"brightblack", "#585b70", "bright_black"},
    {"brightred", "#f38ba8", "bright_red"},
    {"brightgreen", "#a6e3a1", "bright_green"},
    {"brightyellow", "#f9e2af", "bright_yellow"},
    {"brightblue", "#89b4fa", "bright_blue"},
    {"brightmagenta", "#cba6f7", "bright_magenta"},
    {"brightcyan", "#94e2d5", "bright_cyan"},
    {"brightwhite", "#a6adc8", "bright_white"},
    {"default", "#cdd6f4", "foreground"},
    {"brown", "#fab387", nullptr},
};
constexpr int kPaletteSize = int(std::size(kPalette));

}  // namespace

// One slot per table entry, so the index loops below stay in range before a scheme is loaded.
TerminalColors::TerminalColors() {
    for (const PaletteEntry& entry : kPalette) _palette.append(QColor(QLatin1String(entry.color)));
}

bool TerminalColors::load_scheme(const QString& name) {
    QFile file(install_path(QStringLiteral("ui/themes/terminal_schemes.json")));
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject()) return false;
    // An unknown name and a value that is not an object both give an empty object here, so the
    // function returns before it touches a colour.
    const QJsonObject scheme = document.object().value(name).toObject();
    if (scheme.isEmpty()) return false;
    // A missing key or a non-string value reads as empty text and takes the fallback.
    auto color = [&](const char* key, const char* fallback) {
        const QString text = scheme.value(QLatin1String(key)).toString();
        return QColor(text.isEmpty() ? QLatin1String(fallback) : text);
    };
    _background = color("background", "#1e1e2e");
    _foreground = color("foreground", "#cdd6f4");
    _cursor = color("cursor", "#f5e0dc");
    _selection = color("selection", "#45475a");
    for (int i = 0; i < kPaletteSize; ++i) {
        if (!kPalette[i].scheme_key) continue;
        const QJsonValue value = scheme.value(QLatin1String(kPalette[i].scheme_key));
        if (value.isString()) _palette[i] = QColor(value.toString());
    }
    return true;
}

QColor TerminalColors::resolve(const QString& text, bool background) const {
    const QString lower = text.toLower();
    if (lower.isEmpty() || lower == QLatin1String("default")) return background ? _background : _foreground;
    for (int i = 0; i < kPaletteSize; ++i) {
        if (lower == QLatin1String(kPalette[i].name)) return _palette[i];
    }
    bool ok = false;
    // Six characters are tried as hex before the decimal reading: "ff8000" becomes red 255, green
    // 128, blue 0, and "000012" is blue 18, not index 12.
    if (lower.size() == 6) {
        const uint rgb = lower.toUInt(&ok, 16);
        if (ok) return QColor(QRgb(rgb));
    }
    const int index = lower.toInt(&ok);
    // "9" takes palette slot 9 and "196" goes to cube_color; "300" or unreadable text ends at the
    // default colour.
    if (ok && index >= 0 && index <= 255) return index < 16 ? _palette[index] : cube_color(index);
    return background ? _background : _foreground;
}

QColor TerminalColors::cube_color(int index) {
    return QColor(QRgb(terminal::Color::extended_rgb(index)));
}

}  // namespace marivelt
