/*
 * Builds the row for one key from left to right: a type badge, a stretching column with label and
 * fingerprint, and the size. The base class supplies the row layout and carries the key's id; the
 * code here fills the layout once, in the constructor. Colours are given as functions that build a
 * style sheet, so each run reads the theme's current values instead of those at construction.
 */
#include "ui/vault/keys/key_list_item.h"

#include "base/constants.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "ui/widgets/elided_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <functional>

namespace marivelt {

namespace {

constexpr int LISTED_FINGERPRINT_CHARS = 50;

// For texts that must stay whole. Plain text is forced because QLabel otherwise guesses the format
// and could render a text that looks like markup.
QLabel* plain_label(const QString& text, const QString& name, std::function<QString()> style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    ThemeFollower::set_style_sheet(label, std::move(style));
    return label;
}

// The label and the fingerprint give way to the size at the right.
QLabel* key_item_eliding_label(const QString& text, const QString& name, std::function<QString()> style,
                               QWidget* parent) {
    auto* label = new ElidedLabel(text, parent);
    label->setObjectName(name);
    ThemeFollower::set_style_sheet(label, std::move(style));
    return label;
}

}  // namespace

// A key without an id is passed to the base class as 0.
KeyListItem::KeyListItem(const SSHKey& key, QWidget* parent)
    : VaultListItem(key.id.value_or(0), QStringLiteral("keyItem"), parent) {
    QHBoxLayout* row = row_layout();

    QLabel* badge = plain_label(
        key.key_type.toUpper(), QStringLiteral("typeBadge"),
        [] {
            return QStringLiteral(
                       "font-size: 10px; font-weight: 700; color: %1; background: %2; border-radius: 4px; padding: "
                       "4px;")
                .arg(readable_on(Colors::BG_HOVER, Colors::ACCENT_LIGHT), Colors::BG_HOVER);
        },
        this);
    // As wide as the usual types at the chosen font size, and wider for one that needs it.
    InterfaceFont::hold_min_width(badge, 60);
    // Fixed sideways, so the badge takes none of the row's spare width.
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    badge->setAlignment(Qt::AlignCenter);
    row->addWidget(badge);

    auto* column = new QVBoxLayout();
    column->setSpacing(4);
    column->addWidget(key_item_eliding_label(
        key.label.isEmpty() ? QStringLiteral("Unnamed key") : key.label, QStringLiteral("keyLabel"),
        [] {
            return QStringLiteral("font-size: 13px; font-weight: 700; color: %1; background: transparent;")
                .arg(Colors::TEXT_PRIMARY);
        },
        this));
    QString fingerprint = key.fingerprint.value_or(QString());
    // A fingerprint of 50 characters stays whole; one of 60 becomes its first 50 and three dots.
    // This cut is by count and comes before the label's own eliding, which depends on the width.
    if (fingerprint.size() > LISTED_FINGERPRINT_CHARS)
        fingerprint = fingerprint.left(LISTED_FINGERPRINT_CHARS) + QStringLiteral("...");
    QLabel* print = key_item_eliding_label(
        fingerprint, QStringLiteral("keyFingerprint"),
        [] { return QStringLiteral("font-size: 11px; color: %1; background: transparent;").arg(quiet_text()); }, this);
    // The style sheet sets only the size and colour, so the family comes from this font. The hint
    // asks for another monospace font where this one isn't installed.
    QFont mono(QStringLiteral("JetBrains Mono"));
    mono.setStyleHint(QFont::Monospace);
    print->setFont(mono);
    column->addWidget(print);
    // The column alone has a stretch factor, so it takes the spare width and keeps the size at the
    // right edge.
    row->addLayout(column, 1);

    // An unknown size leaves the label empty rather than showing a made-up figure.
    row->addWidget(plain_label(
        key.bits ? QStringLiteral("%1 bit").arg(*key.bits) : QString(), QStringLiteral("keySize"),
        [] {
            return QStringLiteral("font-size: 11px; color: %1; background: transparent;").arg(Colors::TEXT_SECONDARY);
        },
        this));
}

}  // namespace marivelt
