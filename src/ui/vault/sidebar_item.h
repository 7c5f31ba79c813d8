#pragma once

#include <QPushButton>
#include <QString>

namespace marivelt {

// One item of the vault page's icon rail: a checkable button carrying its section key.
class SidebarItem : public QPushButton {
    Q_OBJECT

public:
    SidebarItem(const QString& key, const QString& tooltip, const QString& icon_file, QWidget* parent = nullptr);

    QString key() const { return _key; }
    // Sets the look of the active or inactive item and renders its icon again.
    void set_active(bool active);

    // The SVG file with every "currentColor" replaced by `color`, at 22 x 22 px; an
    // empty icon when the file is missing.
    static QIcon render_icon(const QString& icon_file, const QString& color);

private:
    QString _key;
    QString _icon_file;
};

}  // namespace marivelt
