/*
 * Lays out one row of the identity list: a badge with the upper-cased authentication type, then
 * the label above the user name. All of it happens in the constructor from the given record, so
 * showing a changed record takes a new row.
 */
#include "ui/vault/identities/identity_list_item.h"

#include "base/constants.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "ui/widgets/elided_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace marivelt {

// A record without an id gets 0 as its row id.
IdentityListItem::IdentityListItem(const Identity& identity, QWidget* parent)
    : VaultListItem(identity.id.value_or(0), QStringLiteral("identityItem"), parent) {
    QHBoxLayout* row = row_layout();

    auto* badge = new QLabel(identity.auth_type.toUpper(), this);
    badge->setObjectName(QStringLiteral("authBadge"));
    // Stored text is shown literally; QLabel would otherwise detect and render markup in it.
    badge->setTextFormat(Qt::PlainText);
    // As wide as the longest usual type, and wider for a text that needs it.
    InterfaceFont::hold_min_width(badge, 80);
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    badge->setAlignment(Qt::AlignCenter);
    // Passed as a function, so the colours are looked up whenever the sheet is built.
    ThemeFollower::set_style_sheet(badge, [] {
        return QStringLiteral(
                   "font-size: 10px; font-weight: 700; color: %1; background: %2; border-radius: 4px; padding: 4px;")
            .arg(readable_on(Colors::BG_HOVER, Colors::ACCENT_LIGHT), Colors::BG_HOVER);
    });
    row->addWidget(badge);

    auto* column = new QVBoxLayout();
    column->setSpacing(5);
    // Both elide: a long label or user name never widens the row past the list.
    auto* label = new ElidedLabel(identity.label.isEmpty() ? QStringLiteral("Unnamed") : identity.label, this);
    label->setObjectName(QStringLiteral("identityLabel"));
    ThemeFollower::set_style_sheet(label, [] {
        return QStringLiteral("font-size: 13px; font-weight: 600; color: %1; background: transparent;")
            .arg(Colors::TEXT_PRIMARY);
    });
    auto* user = new ElidedLabel(identity.username, this);
    user->setObjectName(QStringLiteral("identityUser"));
    QFont mono(QStringLiteral("JetBrains Mono"));
    // Where the named font is not installed, the hint makes Qt look for another fixed-width one.
    mono.setStyleHint(QFont::Monospace);
    user->setFont(mono);
    ThemeFollower::set_style_sheet(
        user, [] { return QStringLiteral("font-size: 11px; color: %1; background: transparent;").arg(quiet_text()); });
    column->addWidget(label);
    column->addWidget(user);
    // The stretch gives the text column the width the badge leaves over.
    row->addLayout(column, 1);
}

}  // namespace marivelt
