#pragma once

#include <QString>
#include <QStringList>

class QApplication;

namespace marivelt {

// The concrete theme ("dark" or "light") for the setting "appearance.theme": "auto"
// follows the system scheme, read from the application palette (a window lighter than
// its text is a light scheme), and is "dark" when the system says neither (no palette of
// the platform's own); "dark" and "light" are returned as they are, any other value gives
// "dark".
QString resolve_theme_setting(const QString& setting);

// Whether a font name can stand in the style sheet's quoted family: no quote, backslash,
// brace, semicolon or control character.
bool is_acceptable_font_name(const QString& ui_font);

// Fills the style-sheet template with the active Colors and the interface font, and
// applies it to the application.
class ThemeManager {
public:
    // themes_dir: the folder of the templates, THEMES_DIR of the installation by default.
    explicit ThemeManager(const QString& themes_dir = {});

    QString current_theme() const { return _current_theme; }

    // Names of the ".qss" templates, in listing order.
    QStringList get_available_themes() const;

    // The template for a theme, "dark.qss" when it has none of its own or is not one of
    // the known themes ("dark", "light"); empty when neither exists.
    QString load_theme(const QString& theme_name) const;

    void apply_theme(QApplication& application, const QString& theme_name = QStringLiteral("dark"),
                     const QString& ui_font = {}, int ui_font_size = 0);

    // The template with every "{KEY}" replaced by the active colour, "{ICONS_DIR}" by the
    // folder of the installed icons and, inside the first plain `QWidget` block only, the
    // font family rewritten (a font name is_acceptable_font_name refuses leaves the family as
    // it is). A non-zero ui_font_size becomes that block's first pixel size, the body text's,
    // and every other pixel size of the sheet is scaled in the same proportion, so titles
    // and small texts follow the body text.
    static QString render_style_sheet(const QString& text, const QString& ui_font, int ui_font_size);

private:
    QString _themes_dir;
    QString _current_theme = QStringLiteral("dark");
};

}  // namespace marivelt
