/*
 * Stores hosts and groups, turns a host list model into plain text rows and sends drops to the
 * list view. A test usually fills the database through the services struct, builds a model or view
 * on its host manager and compares the rows as strings. The database has to be set up before the
 * manager that works on it.
 */
#pragma once

#include "core/records/host_manager.h"
#include "ui/vault/hosts/host_drop.h"
#include "ui/vault/hosts/host_list_model.h"
#include "ui/vault/hosts/host_list_view.h"
#include "ui/vault/hosts/host_list_widget.h"
#include "ui/vault/list_test_support.h"

#include <memory>
#include <vector>

namespace marivelt::test {

// A host manager on a fresh database file, with helpers to store hosts and groups.
struct HostListServices : VaultListDatabase {
    std::unique_ptr<HostManager> hosts;

    void SetUp() override {
        VaultListDatabase::SetUp();
        // Built after the base SetUp, which prepares the database it works on.
        hosts = std::make_unique<HostManager>(db);
    }

    std::int64_t add_host(const QString& label, std::optional<std::int64_t> group = std::nullopt,
                          const QString& protocol = QStringLiteral("ssh"), int sort_order = 0) {
        Host host;
        host.label = label;
        // Derived from the label, so "Web" gets "web.example".
        host.address = label.toLower() + QStringLiteral(".example");
        host.protocol = protocol;
        host.group_id = group;
        host.sort_order = sort_order;
        return hosts->create_host(host);
    }

    std::int64_t add_group(const QString& name, int sort_order = 0) {
        Group group;
        group.name = name;
        group.sort_order = sort_order;
        return hosts->create_group(group);
    }

    // Keeps the order of list_hosts. An empty optional matches only hosts without a group.
    std::vector<QString> labels_in(std::optional<std::int64_t> group) {
        std::vector<QString> labels;
        for (const Host& host : hosts->list_hosts()) {
            if (host.group_id == group) labels.push_back(host.label);
        }
        return labels;
    }
};

// The labels of the shown rows, headers as "[name]", empty groups as "-".
inline QStringList shown_rows(const HostListModel& model) {
    // A group "Prod" without hosts, for example, gives "[Prod]" followed by "-".
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        switch (model.kind(row)) {
            case HostListModel::Kind::HOST:
                rows << model.host(row).label;
                break;
            case HostListModel::Kind::GROUP_HEADER:
                rows << QStringLiteral("[%1]").arg(model.group(row)->name);
                break;
            case HostListModel::Kind::EMPTY_GROUP:
                rows << QStringLiteral("-");
                break;
        }
    }
    return rows;
}

// Delivers a drop with `payload` under the host-id type at a point of the list's viewport.
inline bool drop_on(HostListView& view, const QPoint& pos, const QByteArray& payload) {
    // The enter event comes first, as in a real drag; the result is that of the drop.
    OfferedDrag drag(HOST_ID_MIME, payload);
    drag.enter(view.viewport(), pos);
    return drag.drop(view.viewport(), pos);
}

// The row has to be laid out, or its rectangle is empty.
inline QPoint centre_of_row(HostListView& view, int row) {
    return view.visualRect(view.model()->index(row, 0)).center();
}

}  // namespace marivelt::test
