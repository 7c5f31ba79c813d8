/*
 * Holds the application's current colours as changeable static strings and swaps them when a
 * palette is chosen. apply_palette finds the named palette in one of two sets and writes its
 * entries through the table of names in attribute; value reads a colour by name through the same
 * table. A change sends no signal from here, so code that copied a colour keeps the old one until
 * it reads again.
 */
#include "base/constants.h"

#include "base/palettes.h"

namespace marivelt {

// The amber dark palette, so widgets built before start-up applies one still get valid colours.
QString Colors::BG_PRIMARY = QStringLiteral("#1c1917");
QString Colors::BG_SURFACE = QStringLiteral("#292524");
QString Colors::BG_DARKER = QStringLiteral("#0c0a09");
QString Colors::BG_HOVER = QStringLiteral("#3a3431");
QString Colors::BG_ACTIVE = QStringLiteral("#4a423e");
QString Colors::ACCENT = QStringLiteral("#f97316");
QString Colors::ACCENT_HOVER = QStringLiteral("#ea580c");
QString Colors::ACCENT_LIGHT = QStringLiteral("#fdba74");
QString Colors::TEXT_PRIMARY = QStringLiteral("#fafaf9");
QString Colors::TEXT_SECONDARY = QStringLiteral("#a8a29e");
QString Colors::TEXT_MUTED = QStringLiteral("#78716c");
QString Colors::BORDER = QStringLiteral("#44403c");
QString Colors::BORDER_FOCUS = QStringLiteral("#f97316");
QString Colors::SUCCESS = QStringLiteral("#22c55e");
QString Colors::WARNING = QStringLiteral("#eab308");
QString Colors::DANGER = QStringLiteral("#ef4444");
QString Colors::INFO = QStringLiteral("#3b82f6");
QString Colors::CONNECTED = QStringLiteral("#22c55e");
QString Colors::DISCONNECTED = QStringLiteral("#78716c");
QString Colors::CONNECTING = QStringLiteral("#eab308");
QString Colors::ERROR = QStringLiteral("#ef4444");

namespace {

// The table is built on the first call and holds addresses, not colours, so it stays valid after a
// palette change. An unknown name gives null, which both callers test for.
QString* attribute(const QString& key) {
    static const std::map<QString, QString*> by_name = {
        {"BG_PRIMARY", &Colors::BG_PRIMARY},
        {"BG_SURFACE", &Colors::BG_SURFACE},
        {"BG_DARKER", &Colors::BG_DARKER},
        {"BG_HOVER", &Colors::BG_HOVER},
        {"BG_ACTIVE", &Colors::BG_ACTIVE},
        {"ACCENT", &Colors::ACCENT},
        {"ACCENT_HOVER", &Colors::ACCENT_HOVER},
        {"ACCENT_LIGHT", &Colors::ACCENT_LIGHT},
        {"TEXT_PRIMARY", &Colors::TEXT_PRIMARY},
        {"TEXT_SECONDARY", &Colors::TEXT_SECONDARY},
        {"TEXT_MUTED", &Colors::TEXT_MUTED},
        {"BORDER", &Colors::BORDER},
        {"BORDER_FOCUS", &Colors::BORDER_FOCUS},
        {"SUCCESS", &Colors::SUCCESS},
        {"WARNING", &Colors::WARNING},
        {"DANGER", &Colors::DANGER},
        {"INFO", &Colors::INFO},
        {"CONNECTED", &Colors::CONNECTED},
        {"DISCONNECTED", &Colors::DISCONNECTED},
        {"CONNECTING", &Colors::CONNECTING},
        {"ERROR", &Colors::ERROR},
    };
    auto it = by_name.find(key);
    return it == by_name.end() ? nullptr : it->second;
}

}  // namespace

void Colors::apply_palette(const QString& name, const QString& theme) {
    // Any theme other than "light", an unknown one included, selects PALETTES.
    const auto& set = theme == QLatin1String("light") ? PALETTES_LIGHT : PALETTES;
    auto it = set.find(name);
    // The default palette must be present in both sets, because the iterator is dereferenced right
    // after this.
    if (it == set.end()) it = set.find(QString::fromLatin1(DEFAULT_PALETTE));
    const Palette& palette = it->second;
    for (const auto& [key, colour] : palette) {
        // Palette entries with no colour of that name are skipped, and a colour the palette does
        // not mention keeps its previous value.
        if (QString* target = attribute(key)) *target = colour;
    }
    // These four follow other entries of the palette and are set after the loop, so they win over
    // entries of their own name. Each palette must hold the four keys read here, as at() has no
    // fallback.
    CONNECTED = palette.at("SUCCESS");
    DISCONNECTED = palette.at("TEXT_MUTED");
    CONNECTING = palette.at("WARNING");
    ERROR = palette.at("DANGER");
}

QString Colors::value(const QString& key) {
    const QString* source = attribute(key);
    // An unknown key gives a null string rather than some default colour.
    return source ? *source : QString();
}

}  // namespace marivelt
