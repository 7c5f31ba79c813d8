#pragma once

#include "core/models/host.h"

#include <QDialog>

#include <optional>

class QComboBox;
class QLineEdit;

namespace marivelt {

class ColorSwatchRow;
class HostManager;

// Creates a group or changes one: name, parent group and colour. Closing the window
// stores nothing.
class GroupEditor : public QDialog {
    Q_OBJECT

public:
    GroupEditor(HostManager& host_manager, std::optional<Group> group = std::nullopt, QWidget* parent = nullptr);

    QLineEdit* name_field() const { return _name; }
    QComboBox* parent_choice() const { return _parent; }
    ColorSwatchRow* color_row() const { return _colors; }

Q_SIGNALS:
    void group_saved();

private:
    std::optional<std::int64_t> chosen_parent() const;
    void save();

    HostManager& _host_manager;
    Group _group;
    // The form as shown at opening: an edit writes only the fields that differ from it.
    QString _shown_name;
    std::optional<std::int64_t> _shown_parent;
    std::optional<QString> _shown_color;
    QLineEdit* _name;
    QComboBox* _parent;
    ColorSwatchRow* _colors;
};

}  // namespace marivelt
