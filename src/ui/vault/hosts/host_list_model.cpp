/*
 * Turns a build of ungrouped hosts and groups into the flat rows a view shows. _build holds the
 * data and _rows holds a kind and indexes into it, so _rows is stale once _build or _collapsed
 * changes; set_build and toggle_collapsed therefore run flatten inside a model reset. Searches by
 * id or position walk the flat rows and give -1 when nothing matches, while lookups by row expect
 * a valid row.
 */
#include "ui/vault/hosts/host_list_model.h"

namespace marivelt {

HostListModel::HostListModel(QObject* parent) : QAbstractListModel(parent) {}

int HostListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant HostListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const int row = index.row();
    const Kind row_kind = kind(row);
    switch (role) {
        case KIND_ROLE:
            return static_cast<int>(row_kind);
        case HOST_ID_ROLE:
            return row_kind == Kind::HOST ? QVariant::fromValue(static_cast<qlonglong>(host(row).id)) : QVariant();
        case GROUP_ID_ROLE: {
            const HostListGroup* owner = group(row);
            return owner ? QVariant::fromValue(static_cast<qlonglong>(owner->id)) : QVariant();
        }
        case Qt::DisplayRole:
            if (row_kind == Kind::HOST) return host(row).label;
            if (row_kind == Kind::GROUP_HEADER) return group(row)->name;
            return QStringLiteral("No hosts in this group");
        default:
            return {};
    }
}

void HostListModel::set_build(HostListBuild build) {
    beginResetModel();
    _build = std::move(build);
    _collapsed.clear();
    // The old row number may mean another row in the new build.
    _drop_highlight = -1;
    flatten();
    endResetModel();
}

void HostListModel::clear() {
    set_build({});
}

// For host rows only: a header or empty group row stores host_index 0, which here would pick the
// group's first host or read past an empty list.
const HostRow& HostListModel::host(int row) const {
    const FlatRow& flat = _rows[row];
    if (flat.group_index < 0) return _build.ungrouped[flat.host_index];
    return _build.groups[flat.group_index].hosts[flat.host_index];
}

const HostListGroup* HostListModel::group(int row) const {
    const int index = _rows[row].group_index;
    return index < 0 ? nullptr : &_build.groups[index];
}

const TagLook* HostListModel::tag(std::int64_t tag_id) const {
    const auto found = _build.tags.find(tag_id);
    return found == _build.tags.end() ? nullptr : &found->second;
}

void HostListModel::toggle_collapsed(std::int64_t group_id) {
    // The reset also makes an attached view drop its current row, so whoever wants it back has to
    // set it again.
    beginResetModel();
    if (!_collapsed.remove(group_id)) _collapsed.insert(group_id);
    _drop_highlight = -1;
    flatten();
    endResetModel();
}

int HostListModel::header_row(std::int64_t group_id) const {
    for (int row = 0; row < rowCount(); ++row) {
        if (_rows[row].kind == Kind::GROUP_HEADER && _build.groups[_rows[row].group_index].id == group_id) return row;
    }
    return -1;
}

// position counts within the area, not the flat list. With two ungrouped hosts and then open group
// 7, host_row(7, 1) passes the hosts at 0 and 1, the header at 2 and the host at 3, and returns 4.
int HostListModel::host_row(std::optional<std::int64_t> group_id, int position) const {
    for (int row = 0; row < rowCount(); ++row) {
        const FlatRow& flat = _rows[row];
        if (flat.kind != Kind::HOST || flat.host_index != position) continue;
        const bool grouped = flat.group_index >= 0;
        if (!group_id && !grouped) return row;
        if (group_id && grouped && _build.groups[flat.group_index].id == *group_id) return row;
    }
    return -1;
}

int HostListModel::row_of_host(std::int64_t host_id) const {
    for (int row = 0; row < rowCount(); ++row) {
        if (_rows[row].kind == Kind::HOST && host(row).id == host_id) return row;
    }
    return -1;
}

void HostListModel::set_drop_highlight(int row) {
    if (row == _drop_highlight) return;
    const int old = _drop_highlight;
    // Stored before the signals, since the delegate reads it back when it repaints; the old row is
    // reported too so that it loses its tint.
    _drop_highlight = row;
    if (old >= 0 && old < rowCount()) emit dataChanged(index(old), index(old));
    if (row >= 0 && row < rowCount()) emit dataChanged(index(row), index(row));
}

// Two ungrouped hosts, a collapsed group and an open empty one give five rows: host, host, header,
// header, empty row. Callers must hold a model reset around this.
void HostListModel::flatten() {
    _rows.clear();
    _rows.reserve(_build.ungrouped.size() + _build.groups.size() * 2);
    for (int i = 0; i < static_cast<int>(_build.ungrouped.size()); ++i) _rows.push_back({Kind::HOST, -1, i});
    for (int g = 0; g < static_cast<int>(_build.groups.size()); ++g) {
        const HostListGroup& entry = _build.groups[g];
        _rows.push_back({Kind::GROUP_HEADER, g, 0});
        if (_collapsed.contains(entry.id)) continue;
        if (entry.hosts.empty()) _rows.push_back({Kind::EMPTY_GROUP, g, 0});
        for (int i = 0; i < static_cast<int>(entry.hosts.size()); ++i) _rows.push_back({Kind::HOST, g, i});
    }
}

}  // namespace marivelt
