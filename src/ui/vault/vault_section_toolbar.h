#pragma once

#include <QWidget>

#include <functional>

class QHBoxLayout;

namespace marivelt {

// The bar above a vault section: its title on the left, the section's buttons added to the right.
class VaultSectionToolbar : public QWidget {
    Q_OBJECT

public:
    // What `extra_style` builds (when given) is appended to the bar's own style sheet, for the
    // buttons placed on it; both are built again after a theme change.
    VaultSectionToolbar(const QString& title, const QString& object_name, std::function<QString()> extra_style,
                        QWidget* parent = nullptr);

    QHBoxLayout* row_layout() const { return _row; }

private:
    QHBoxLayout* _row;
};

}  // namespace marivelt
