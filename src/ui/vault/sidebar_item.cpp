/*
 * Draws one rail button whose look depends on its checked state and the current theme colours.
 * set_active() is the single place that applies both: the constructor uses it for the first look,
 * the rail calls it on a section change, and a theme change runs it again with the state
 * unchanged.
 */
#include "ui/vault/sidebar_item.h"

#include "base/constants.h"
#include "ui/themes/theme_follower.h"
#include "ui/themes/themed_icon.h"

#include <QIcon>

namespace marivelt {

namespace {

constexpr int ICON_SIZE = 22;

}  // namespace

SidebarItem::SidebarItem(const QString& key, const QString& tooltip, const QString& icon_file, QWidget* parent)
    : QPushButton(parent), _key(key), _icon_file(icon_file) {
    setCheckable(true);
    setFixedSize(64, 56);
    setIconSize(QSize(ICON_SIZE, ICON_SIZE));
    setCursor(Qt::PointingHandCursor);
    setToolTip(tooltip);
    set_active(false);
    // The style sheet and the icon hold colours already filled in, so both must be rebuilt when
    // the theme changes; passing isChecked() keeps the active item active.
    ThemeFollower::on_change(this, [this] { set_active(isChecked()); });
}

QIcon SidebarItem::render_icon(const QString& icon_file, const QString& color) {
    return themed_icon(icon_file, color, ICON_SIZE);
}

void SidebarItem::set_active(bool active) {
    // The checked state is the item's only record of being active, and the theme callback reads it
    // back.
    setChecked(active);
    if (active) {
        setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-left: 3px solid %2; "
                                     "border-radius: 0px; padding-left: 0px; }")
                          .arg(Colors::BG_SURFACE, Colors::ACCENT));
    } else {
        // The transparent left border has the same 3 px width as the active one, so the icon does
        // not shift sideways when the state changes.
        setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; "
                                     "border-left: 3px solid transparent; border-radius: 0px; padding-left: 0px; }"
                                     "QPushButton:hover { background: %1; }")
                          .arg(Colors::BG_SURFACE));
    }
    setIcon(render_icon(_icon_file, active ? Colors::ACCENT : Colors::TEXT_SECONDARY));
}

}  // namespace marivelt
