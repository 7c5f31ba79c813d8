/*
 * Shows one centred line of text built from a vault section's name, which is set once in the
 * constructor and can be read back through text().
 */
#include "ui/vault/placeholder_section.h"

#include "base/constants.h"
#include "ui/themes/theme_follower.h"

#include <QLabel>
#include <QVBoxLayout>

namespace marivelt {

PlaceholderSection::PlaceholderSection(const QString& name, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    _label = new QLabel(QStringLiteral("%1 — coming soon").arg(name), this);
    // A name containing angle brackets is shown literally, not read as rich text.
    _label->setTextFormat(Qt::PlainText);
    _label->setAlignment(Qt::AlignCenter);
    ThemeFollower::set_style_sheet(_label, [] {
        return QStringLiteral("color: %1; font-size: 16px; background: transparent;").arg(Colors::TEXT_MUTED);
    });
    column->addWidget(_label);
}

QString PlaceholderSection::text() const {
    return _label->text();
}

}  // namespace marivelt
