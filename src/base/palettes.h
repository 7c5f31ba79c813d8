#pragma once

#include <QString>
#include <QStringList>

#include <map>

namespace marivelt {

// One palette: the 17 colour keys of PALETTE_KEYS mapped to "#rrggbb" texts.
using Palette = std::map<QString, QString>;

// The keys of a palette, in their fixed order.
extern const QStringList PALETTE_KEYS;

// Palette name ("violet", "emerald", "amber", "azure") -> palette, dark and light sets.
extern const std::map<QString, Palette> PALETTES;
extern const std::map<QString, Palette> PALETTES_LIGHT;

inline constexpr const char* DEFAULT_PALETTE = "amber";

}  // namespace marivelt
