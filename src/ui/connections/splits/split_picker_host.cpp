/*
 * Flattens stored hosts and groups into the plain values the split picker works with; a missing id
 * or connect count becomes 0, a missing address an empty string.
 */
#include "ui/connections/splits/split_picker_host.h"

namespace marivelt {

SplitPickerHost SplitPickerHost::of(const Host& host) {
    SplitPickerHost entry;
    entry.id = host.id.value_or(0);
    entry.label = host.label;
    entry.address = host.address.value_or(QString());
    entry.protocol = host.protocol;
    entry.group_id = host.group_id;
    for (const Tag& tag : host.tags) entry.tags.append(tag.name);
    entry.color = host.color_label;
    entry.last_connected = host.last_connected;
    entry.connect_count = host.connect_count.value_or(0);
    return entry;
}

SplitPickerGroups split_picker_groups(const std::vector<Group>& groups) {
    SplitPickerGroups names;
    for (const Group& group : groups) {
        // A group without an id could never be matched by a host's group_id.
        if (group.id) names.insert(*group.id, group.name);
    }
    return names;
}

}  // namespace marivelt
