/*
 * Rewrites colours inside the style sheets that widgets already carry, from two maps of key to
 * colour. The caller takes one snapshot, changes Colors, takes the second and hands both to
 * repolish, which runs translate on each widget's sheet. A colour in a sheet is traced to its key
 * by its old value alone; when several keys had that value and now differ, the helpers read the
 * property and selector around it to choose one.
 */
#include "ui/themes/theme_repolisher.h"

#include "app/constants.h"
#include "ui/themes/palettes.h"

#include <QApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QWidget>

#include <algorithm>

namespace marivelt {

namespace {

// Appended after PALETTE_KEYS in the lookups, so an ambiguous colour goes to a state key only when
// no palette key had that value.
const QStringList STATE_KEYS = {"CONNECTED", "DISCONNECTED", "CONNECTING", "ERROR"};

// The property a value at `position` of the sheet is given to: the text between the
// declaration's start (after "{" or ";") and its ":".
QString property_at(const QString& sheet, qsizetype position) {
    const qsizetype colon = sheet.lastIndexOf(QLatin1Char(':'), position);
    if (colon < 0) return {};
    // In a sheet of bare declarations both searches can give -1; start + 1 is then 0, and "color:
    // #333333" still yields "color".
    const qsizetype start =
        std::max(sheet.lastIndexOf(QLatin1Char(';'), colon), sheet.lastIndexOf(QLatin1Char('{'), colon));
    return sheet.mid(start + 1, colon - start - 1).trimmed().toLower();
}

// The selector of the rule that holds `position`: from the end of the previous rule to "{".
QString selector_at(const QString& sheet, qsizetype position) {
    const qsizetype open = sheet.lastIndexOf(QLatin1Char('{'), position);
    if (open < 0) return {};
    const qsizetype previous = sheet.lastIndexOf(QLatin1Char('}'), open);
    return sheet.mid(previous + 1, open - previous - 1);
}

// The key family that a property takes its colour from, by the key's prefix.
QString family_of(const QString& property) {
    // The order of the tests matters: "border-color" and "background-color" also end in "color"
    // and would otherwise count as text.
    if (property.contains(QLatin1String("border")) || property.contains(QLatin1String("outline")))
        return QStringLiteral("BORDER");
    if (property.contains(QLatin1String("background"))) return QStringLiteral("BG_");
    if (property.endsWith(QLatin1String("color"))) return QStringLiteral("TEXT_");
    return {};
}

}  // namespace

ThemeRepolisher::Snapshot ThemeRepolisher::snapshot() {
    Snapshot values;
    for (const QString& key : PALETTE_KEYS + STATE_KEYS) values[key] = Colors::value(key).toLower();
    return values;
}

QString ThemeRepolisher::translate(const QString& sheet, const Snapshot& before, const Snapshot& after) {
    // The lookahead passes over eight-digit colours, whose first six digits could otherwise match
    // a key.
    static const QRegularExpression colour(QStringLiteral("#[0-9a-fA-F]{6}(?![0-9a-fA-F])"));
    // The result is built in one pass over the old text, so two keys that swap #111111 and #eeeeee
    // come out swapped; replacing key by key would turn both into one colour.
    QString result;
    qsizetype copied = 0;
    for (auto it = colour.globalMatch(sheet); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString old_value = match.captured(0).toLower();
        // Candidates in key order, so that a tie goes the same way every time.
        QStringList keys;
        QStringList new_values;
        for (const QString& key : PALETTE_KEYS + STATE_KEYS) {
            const auto was = before.find(key);
            const auto now = after.find(key);
            if (was == before.end() || now == after.end() || was->second != old_value) continue;
            keys << key;
            new_values << now->second;
        }
        if (keys.isEmpty()) continue;
        QString replacement = new_values.first();
        new_values.removeDuplicates();
        // Suppose a BG_ key and a BORDER key were both #333333 and are now #222222 and #444444:
        // "border: 1px solid #333333" gets #444444. When no candidate belongs to the family, the
        // first in key order stands.
        if (new_values.size() > 1) {
            QString family = family_of(property_at(sheet, match.capturedStart()));
            if (family == QLatin1String("BG_") && keys.contains(QStringLiteral("BG_HOVER")) &&
                selector_at(sheet, match.capturedStart()).contains(QLatin1String(":hover"))) {
                family = QStringLiteral("BG_HOVER");
            }
            for (qsizetype i = 0; i < keys.size(); ++i) {
                if (!family.isEmpty() && keys[i].startsWith(family)) {
                    replacement = after.at(keys[i]);
                    break;
                }
            }
        }
        result += QStringView(sheet).mid(copied, match.capturedStart() - copied);
        result += replacement;
        copied = match.capturedEnd();
    }
    if (copied == 0) return sheet;
    result += QStringView(sheet).mid(copied);
    return result;
}

void ThemeRepolisher::repolish(const Snapshot& before, const Snapshot& after) {
    const bool changed = before != after;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (changed) {
            const QString sheet = widget->styleSheet();
            if (!sheet.isEmpty()) {
                const QString translated = translate(sheet, before, after);
                // Setting a sheet makes Qt style the widget and its children anew, so unchanged
                // text is not set again.
                if (translated != sheet) widget->setStyleSheet(translated);
            }
        }
        // Painted widgets read Colors at each paint.
        widget->update();
    }
}

}  // namespace marivelt
