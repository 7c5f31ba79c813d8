#pragma once

#include <QString>
#include <QStringList>

#include <compare>

namespace marivelt {

// A release number as the dotted whole numbers it begins with: "3.10.0-beta" is
// (3, 10), "v3" is empty. Parts are kept as digit texts, so a part of any length
// compares without overflow. Shorter is lower when one is a prefix of the other.
class ReleaseVersion {
public:
    ReleaseVersion() = default;

    // Trims the text, splits it at every "." and keeps the parts up to the first that
    // is not made of ASCII digits alone.
    static ReleaseVersion parse(const QString& text);

    // The parts without leading zeros ("007" is "7", "0" stays "0").
    const QStringList& parts() const { return _parts; }
    bool is_empty() const { return _parts.isEmpty(); }

    friend std::strong_ordering operator<=>(const ReleaseVersion& left, const ReleaseVersion& right);
    friend bool operator==(const ReleaseVersion& left, const ReleaseVersion& right) {
        return left._parts == right._parts;
    }

private:
    QStringList _parts;
};

}  // namespace marivelt
