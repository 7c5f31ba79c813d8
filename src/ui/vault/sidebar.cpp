/*
 * Builds a column of checkable icon items and keeps one of them active. Clicks and select_section
 * both end in activate(), which updates every item and then emits section_changed; the active key
 * is not stored but read back from the items' checked state.
 */
#include "ui/vault/sidebar.h"

#include "base/constants.h"
#include "ui/themes/theme_follower.h"
#include "ui/vault/sidebar_item.h"

#include <QVBoxLayout>

namespace marivelt {

Sidebar::Sidebar(const std::vector<SidebarSection>& sections, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("VaultSidebar"));
    // A QWidget subclass needs this attribute for its style sheet background to be painted.
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedWidth(64);
    ThemeFollower::set_style_sheet(this, [] {
        return QStringLiteral("#VaultSidebar { background: %1; border-right: 1px solid %2; }")
            .arg(Colors::BG_DARKER, Colors::BORDER);
    });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(4);
    for (const SidebarSection& section : sections) {
        auto* item = new SidebarItem(section.key, section.tooltip, section.icon_file, this);
        // The key is captured by value, since the section list belongs to the caller and may be
        // gone by the time of a click.
        connect(item, &SidebarItem::clicked, this, [this, key = section.key] { activate(key); });
        column->addWidget(item, 0, Qt::AlignHCenter);
        _items.push_back(item);
    }
    column->addStretch();
    // Set directly and not through activate(): no one can be connected to the signal during
    // construction.
    if (!_items.empty()) _items.front()->set_active(true);
}

void Sidebar::select_section(const QString& key) {
    for (const SidebarItem* item : _items) {
        if (item->key() == key) {
            activate(key);
            return;
        }
    }
}

QString Sidebar::active_key() const {
    for (const SidebarItem* item : _items) {
        if (item->isChecked()) return item->key();
    }
    // Reached when the rail was built with no sections; the key is then empty.
    return {};
}

// A click toggles a checkable button before this runs, so clicking the active item unchecks it and
// the loop checks it again. The signal is emitted even if the section does not change.
void Sidebar::activate(const QString& key) {
    for (SidebarItem* item : _items) item->set_active(item->key() == key);
    emit section_changed(key);
}

}  // namespace marivelt
