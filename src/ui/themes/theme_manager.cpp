#include "ui/themes/theme_manager.h"

#include "base/constants.h"
#include "base/install_dir.h"
#include "base/palettes.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "utils/logger.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPalette>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleHints>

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
    for (const QString& key : PALETTE_KEYS) sheet.replace('{' + key + '}', Colors::value(key));
    sheet.replace(QStringLiteral("{ICONS_DIR}"), install_path(ICONS_DIR));
    if (ui_font.isEmpty() && ui_font_size == 0) return sheet;

    static const QRegularExpression first_block(QStringLiteral("\\bQWidget\\s*\\{[^}]+\\}"));
    const QRegularExpressionMatch block = first_block.match(sheet);
    if (!block.hasMatch()) return sheet;
    QString body = block.captured(0);
    if (!ui_font.isEmpty() && is_acceptable_font_name(ui_font)) {
        static const QRegularExpression family(QStringLiteral("font-family:\\s*[^;]*;"));
        QString replacement = "font-family: " + font_family_value(ui_font) + ';';
        body.replace(family, replacement.replace('\\', "\\\\"));
    }
    if (ui_font_size != 0) {
        static const QRegularExpression size(QStringLiteral("font-size:\\s*\\d+px;"));
        const QRegularExpressionMatch first = size.match(body);
        if (first.hasMatch())
            body.replace(first.capturedStart(), first.capturedLength(), QString("font-size: %1px;").arg(ui_font_size));
    }
    sheet.replace(block.capturedStart(), block.capturedLength(), body);
    return sheet;
}

void ThemeManager::apply_theme(QApplication& application, const QString& theme_name, const QString& ui_font,
                               int ui_font_size) {
    const QString text = load_theme(theme_name);
    if (text.isEmpty()) {
        theme_manager_log.warning("Could not apply theme: %s", theme_name);
        return;
    }
    // The setting arrives by sync too: a name that would end the quoted family is not used.
    QString font = ui_font;
    if (!is_acceptable_font_name(font)) {
        theme_manager_log.warning("Interface font name with quotes, braces, semicolons or control characters refused");
        font.clear();
    }
    application.setStyleSheet(render_style_sheet(text, font, ui_font_size));
    _current_theme = theme_name;
    // Widgets built from the colours of the theme before keep their own sheets: rebuild them.
    ThemeFollower::refresh_all();
    theme_manager_log.info("Applied theme: %s (font=%s, size=%s)", theme_name, font.isEmpty() ? QString("None") : font,
                           ui_font_size == 0 ? QString("None") : QString::number(ui_font_size));
}

}  // namespace marivelt
