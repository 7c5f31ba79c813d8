#pragma once

#include "core/records/host_manager.h"

#include <QAbstractListModel>
#include <QColor>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace marivelt {

// A tag as the rows draw it.
struct TagLook {
    QString name;
    QColor color;  // invalid: drawn without colour
};

// One group of a build with its selected hosts, in selection order.
struct HostListGroup {
    std::int64_t id = 0;
    QString name;
    QColor color;  // invalid: no colour bar
    std::vector<HostRow> hosts;
};

// What one rebuild shows: the ungrouped hosts first, then the groups in their order.
struct HostListBuild {
    std::vector<HostRow> ungrouped;
    std::vector<HostListGroup> groups;
    QSet<int> connected;
    std::unordered_map<std::int64_t, TagLook> tags;
};

// The host list as one flat list of group headers, host rows and "No hosts in this group"
// rows. Collapse state lives per group id until the next build, which opens every group.
class HostListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum class Kind { HOST, GROUP_HEADER, EMPTY_GROUP };
    enum Role { KIND_ROLE = Qt::UserRole + 1, HOST_ID_ROLE, GROUP_ID_ROLE };

    explicit HostListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void set_build(HostListBuild build);
    void clear();
    const HostListBuild& build() const { return _build; }

    Kind kind(int row) const { return _rows[row].kind; }
    // The host of a host row.
    const HostRow& host(int row) const;
    // The group of a row; none for an ungrouped host row.
    const HostListGroup* group(int row) const;
    // The row's place among its area's hosts (ungrouped or its group's).
    int position(int row) const { return _rows[row].host_index; }
    bool is_collapsed(std::int64_t group_id) const { return _collapsed.contains(group_id); }
    bool is_connected(std::int64_t host_id) const { return _build.connected.contains(static_cast<int>(host_id)); }
    const TagLook* tag(std::int64_t tag_id) const;

    void toggle_collapsed(std::int64_t group_id);
    // The flat row of the group's header, or -1.
    int header_row(std::int64_t group_id) const;
    // The flat row of a host in its area, or -1 (a collapsed group shows none).
    int host_row(std::optional<std::int64_t> group_id, int position) const;
    int row_of_host(std::int64_t host_id) const;

    // The row a drag would drop at, tinted; -1 for none.
    void set_drop_highlight(int row);
    int drop_highlight() const { return _drop_highlight; }

private:
    struct FlatRow {
        Kind kind;
        int group_index;  // -1: ungrouped
        int host_index;
    };
    void flatten();

    HostListBuild _build;
    std::vector<FlatRow> _rows;
    QSet<std::int64_t> _collapsed;
    int _drop_highlight = -1;
};

}  // namespace marivelt
