#pragma once

#include "core/models/host.h"

#include <QDialog>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

class QComboBox;

namespace marivelt {

// Asks before a group is deleted and, when it holds hosts, where they go. The subgroups go with
// it; the question names them and how many hosts in them are left without a group.
class GroupDeleteDialog : public QDialog {
    Q_OBJECT

public:
    // What is deleted with the group: the names of the groups below it and the hosts they hold.
    struct Subgroups {
        QStringList names;
        int host_count = 0;
    };

    GroupDeleteDialog(const QString& group_name, int host_count, const std::vector<Group>& other_groups,
                      QWidget* parent = nullptr);
    GroupDeleteDialog(const QString& group_name, int host_count, const std::vector<Group>& other_groups,
                      const Subgroups& subgroups, QWidget* parent = nullptr);

    // After acceptance: the chosen group, none for "No group" or an empty group.
    std::optional<std::int64_t> destination_group_id() const { return _destination; }
    QComboBox* destination_choice() const { return _choice; }

private:
    QComboBox* _choice = nullptr;
    std::optional<std::int64_t> _destination;
};

}  // namespace marivelt
