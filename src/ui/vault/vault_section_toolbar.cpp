/*
 * Builds a section's title bar: a heading at the left, a stretch, and room for buttons appended
 * through the row layout. The style sheet is made by a function, so it can be built again with new
 * colours.
 */
#include "ui/vault/vault_section_toolbar.h"

#include "base/constants.h"
#include "ui/themes/theme_follower.h"

#include <QHBoxLayout>
#include <QLabel>

namespace marivelt {

VaultSectionToolbar::VaultSectionToolbar(const QString& title, const QString& object_name,
                                         std::function<QString()> extra_style, QWidget* parent)
    : QWidget(parent) {
    setObjectName(object_name);
    // A QWidget subclass without its own paintEvent draws a style sheet background only with this
    // attribute.
    setAttribute(Qt::WA_StyledBackground);
    // 52 px at the usual font; a larger font makes the row taller rather than cut its controls.
    setMinimumHeight(52);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    ThemeFollower::set_style_sheet(this, [object_name, extra_style = std::move(extra_style)] {
        return QStringLiteral("QWidget#%1 { background: %2; border-bottom: 1px solid %3; }")
                   .arg(object_name, Colors::BG_PRIMARY, Colors::BORDER) +
               (extra_style ? extra_style() : QString());
    });
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(16, 8, 16, 8);
    _row->setSpacing(8);
    auto* heading = new QLabel(title, this);
    ThemeFollower::set_style_sheet(
        heading, [] { return QStringLiteral("font-size: 15px; font-weight: 700; background: transparent;"); });
    _row->addWidget(heading);
    // Widgets appended after this stretch end up at the right edge, in the order they are added.
    _row->addStretch(1);
}

}  // namespace marivelt
