#include "ui/themes/theme_manager.h"

#include "base/constants.h"
#include "base/install_dir.h"
#include "base/palettes.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "utils/log_excerpt.h"
#include "utils/logger.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QPalette>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleHints>
#include <QWidget>

#include <algorithm>

namespace marivelt {

namespace {

const Logger theme_manager_log("marivelt.ui.themes.theme_manager");

QString font_family_value(const QString& ui_font) {
    if (ui_font == QLatin1String("System Default")) return QStringLiteral("\"Segoe UI\", sans-serif");
    return '"' + ui_font + '"';
}

// The theme setting arrives by sync too: only these name a template.
bool is_known_theme(const QString& name) {
    return name == QLatin1String("dark") || name == QLatin1String("light");
}

}  // namespace

bool is_acceptable_font_name(const QString& ui_font) {
    for (const QChar c : ui_font) {
        if (c == '"' || c == '\\' || c == '{' || c == '}' || c == ';' || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QString resolve_theme_setting(const QString& setting) {
    if (setting != QLatin1String("auto")) {
        if (is_known_theme(setting)) return setting;
        theme_manager_log.warning("Unknown theme setting; using the dark theme");
        return QStringLiteral("dark");
    }
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        theme_manager_log.debug("Could not detect system color scheme");
        return QStringLiteral("dark");
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    switch (QGuiApplication::styleHints()->colorScheme()) {
        case Qt::ColorScheme::Light:
            return QStringLiteral("light");
        case Qt::ColorScheme::Dark:
        case Qt::ColorScheme::Unknown:
            return QStringLiteral("dark");
    }
#endif
    // Qt 6.4 offers no colour-scheme hint; the platform palette tells the same. A platform
    // with no palette of its own (a plain X session) leaves the style's standard one, which
    // says neither light nor dark.
    const QPalette palette = QGuiApplication::palette();
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) &&
        palette == QApplication::style()->standardPalette()) {
        return QStringLiteral("dark");
    }
    const int window = palette.color(QPalette::Window).lightness();
    const int text = palette.color(QPalette::WindowText).lightness();
    return window > text ? QStringLiteral("light") : QStringLiteral("dark");
}

ThemeManager::ThemeManager(const QString& themes_dir)
    : _themes_dir(themes_dir.isEmpty() ? install_path(THEMES_DIR) : themes_dir) {}

QStringList ThemeManager::get_available_themes() const {
    QStringList names;
    const QDir dir(_themes_dir);
    if (!dir.exists()) return names;
    for (const QFileInfo& entry : dir.entryInfoList({"*.qss"}, QDir::Files, QDir::NoSort))
        names << entry.completeBaseName();
    return names;
}

QString ThemeManager::load_theme(const QString& theme_name) const {
    const QDir dir(_themes_dir);
    QString path = dir.filePath(theme_name + ".qss");
    if (!is_known_theme(theme_name) || !QFileInfo(path).isFile()) path = dir.filePath("dark.qss");
    QFile file(path);
    if (!file.exists()) {
        theme_manager_log.warning("Theme file not found: %s", path);
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        theme_manager_log.warning("Theme file not found: %s", path);
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

QString ThemeManager::render_style_sheet(const QString& text, const QString& ui_font, int ui_font_size) {
    QString sheet = text;
    // Text over the accent and danger fills, in the readable colour nearest to white.
    sheet.replace(QStringLiteral("{ON_ACCENT}"), readable_on(Colors::ACCENT, QStringLiteral("#ffffff")));
    sheet.replace(QStringLiteral("{ON_ACCENT_HOVER}"), readable_on(Colors::ACCENT_HOVER, QStringLiteral("#ffffff")));
    sheet.replace(QStringLiteral("{ON_DANGER}"), readable_on(Colors::DANGER, QStringLiteral("#ffffff")));
    // Quiet texts (hints, secondary buttons) in the muted colour where it is readable.
    sheet.replace(QStringLiteral("{MUTED_TEXT}"), readable_on(Colors::BG_PRIMARY, Colors::TEXT_MUTED));
    // The edge of a check box or radio button, seen against every background it stands on.
    sheet.replace(QStringLiteral("{CONTROL_EDGE}"), control_edge());
    // The tick of a checked box, in white or black, whichever stands out more on the accent.
    const bool white_tick = contrast_between(QStringLiteral("#ffffff"), Colors::ACCENT) >=
                            contrast_between(QStringLiteral("#111111"), Colors::ACCENT);
    sheet.replace(QStringLiteral("{CHECK_MARK}"),
                  white_tick ? QStringLiteral("check_white") : QStringLiteral("check_black"));
    for (const QString& key : PALETTE_KEYS) sheet.replace('{' + key + '}', Colors::value(key));
    sheet.replace(QStringLiteral("{ICONS_DIR}"), install_path(ICONS_DIR));
    if (ui_font.isEmpty() && ui_font_size == 0) return sheet;

    static const QRegularExpression first_block(QStringLiteral("\\bQWidget\\s*\\{[^}]+\\}"));
    const QRegularExpressionMatch block = first_block.match(sheet);
    if (!block.hasMatch())
        return ui_font_size == 0 ? sheet : InterfaceFont::scaled_sheet(sheet, InterfaceFont::BASE_SIZE, ui_font_size);
    QString body = block.captured(0);
    if (!ui_font.isEmpty() && is_acceptable_font_name(ui_font)) {
        static const QRegularExpression family(QStringLiteral("font-family:\\s*[^;]*;"));
        QString replacement = "font-family: " + font_family_value(ui_font) + ';';
        body.replace(family, replacement.replace('\\', "\\\\"));
    }
    sheet.replace(block.capturedStart(), block.capturedLength(), body);
    if (ui_font_size == 0) return sheet;
    // The block's first size in pixels is the body text's: it becomes the chosen size, and
    // every other size of the sheet keeps its proportion to it.
    static const QRegularExpression size(QStringLiteral("font-size:\\s*(\\d+)px;"));
    const QRegularExpressionMatch first = size.match(body);
    const int base = first.hasMatch() ? first.captured(1).toInt() : InterfaceFont::BASE_SIZE;
    // The controls' minimum heights of this sheet are there for their text and grow with it: a
    // control held to less than its text needs is squeezed by its layout. The widgets' own sheets
    // keep theirs, which are exact sizes of pictures and swatches.
    return InterfaceFont::scaled_sheet(sheet, base, ui_font_size, InterfaceFont::Lengths::FONT_SIZES_AND_MIN_HEIGHTS);
}

void ThemeManager::apply_theme(QApplication& application, const QString& theme_name, const QString& ui_font,
                               int ui_font_size) {
    const QString text = load_theme(theme_name);
    if (text.isEmpty()) {
        theme_manager_log.warning("Could not apply theme: %s", log_excerpt(theme_name));
        return;
    }
    // The setting arrives by sync too: a name that would end the quoted family is not used.
    QString font = ui_font;
    if (!is_acceptable_font_name(font)) {
        theme_manager_log.warning("Interface font name with quotes, braces, semicolons or control characters refused");
        font.clear();
    }
    // The widgets' own sheets scale from this size when the followers rebuild them below.
    InterfaceFont::set_size(ui_font_size);
    // Widgets measured before the sheet reaches them (the columns of Qt's own file dialog) take
    // the application's font: at the chosen size too.
    if (ui_font_size > 0) {
        QFont base = QApplication::font();
        base.setPixelSize(ui_font_size);
        QApplication::setFont(base);
    }
    application.setStyleSheet(render_style_sheet(text, font, ui_font_size));
    _current_theme = theme_name;
    // Widgets built from the colours of the theme before keep their own sheets: rebuild them.
    ThemeFollower::refresh_all();
    // A window open across a change of size grows to what its content needs now, as it would
    // have been opened at this size; one with room to spare keeps its size.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window->isMaximized() || window->isFullScreen()) continue;
        QSize needed = window->size().expandedTo(window->minimumSizeHint());
        if (window->hasHeightForWidth())
            needed.setHeight(std::max(needed.height(), window->heightForWidth(needed.width())));
        window->resize(needed);
    }
    theme_manager_log.info("Applied theme: %s (font=%s, size=%s)", theme_name,
                           font.isEmpty() ? QString("None") : log_excerpt(font),
                           ui_font_size == 0 ? QString("None") : QString::number(ui_font_size));
}

}  // namespace marivelt
