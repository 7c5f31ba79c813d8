#pragma once

#include "core/models/host.h"

#include <QDialog>

#include <cstdint>
#include <optional>
#include <vector>

class QComboBox;

namespace marivelt {

// Asks before a group is deleted and, when it holds hosts, where they go.
class GroupDeleteDialog : public QDialog {
    Q_OBJECT

public:
    GroupDeleteDialog(const QString& group_name, int host_count, const std::vector<Group>& other_groups,
                      QWidget* parent = nullptr);

    // After acceptance: the chosen group, none for "No group" or an empty group.
    std::optional<std::int64_t> destination_group_id() const { return _destination; }
    QComboBox* destination_choice() const { return _choice; }

private:
    QComboBox* _choice = nullptr;
    std::optional<std::int64_t> _destination;
};

}  // namespace marivelt
