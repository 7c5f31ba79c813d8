#pragma once

#include <QString>
#include <QWidget>

#include <vector>

namespace marivelt {

class SidebarItem;

// One row of the vault page's rail: the section key, its tooltip and its icon file.
struct SidebarSection {
    QString key;
    QString tooltip;
    QString icon_file;
};

// The vault page's narrow icon rail; one item per section, one of them active.
class Sidebar : public QWidget {
    Q_OBJECT

public:
    explicit Sidebar(const std::vector<SidebarSection>& sections, QWidget* parent = nullptr);

    // Behaves as a click on the item carrying `key`; nothing when none does.
    void select_section(const QString& key);
    const std::vector<SidebarItem*>& items() const { return _items; }
    QString active_key() const;

Q_SIGNALS:
    void section_changed(const QString& key);

private:
    void activate(const QString& key);

    std::vector<SidebarItem*> _items;
};

}  // namespace marivelt
