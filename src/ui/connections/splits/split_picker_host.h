#pragma once

#include "core/models/host.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace marivelt {

// One SSH host as the split picker offers it.
struct SplitPickerHost {
    std::int64_t id = 0;
    QString label;
    QString address;
    QString protocol = QStringLiteral("ssh");
    std::optional<std::int64_t> group_id;
    QStringList tags;
    std::optional<QString> color;
    std::optional<QString> last_connected;
    int connect_count = 0;

    // A stored host with an id.
    static SplitPickerHost of(const Host& host);
};

// Group id to group name.
using SplitPickerGroups = QHash<std::int64_t, QString>;
SplitPickerGroups split_picker_groups(const std::vector<Group>& groups);

}  // namespace marivelt
