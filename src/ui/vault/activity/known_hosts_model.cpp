/*
 * Converts database rows into entries and serves them to the table view as a flat, read-only
 * model. The list is replaced as a whole through set_entries(), and data() reads from it by row.
 * The full entry stays in the model while the display shortens the fingerprint, and the id travels
 * through its own role for the delegate.
 */
#include "ui/vault/activity/known_hosts_model.h"

#include "core/database/database_row.h"

namespace marivelt {

KnownHostsModel::KnownHostsModel(QObject* parent) : QAbstractTableModel(parent) {}

// Fields are looked up by column name, so the row must carry these five names. A null port becomes
// 22, the standard SSH port.
KnownHostEntry KnownHostsModel::entry_from(const DatabaseRow& row) {
    KnownHostEntry entry;
    entry.id = row["id"].to_int();
    entry.hostname = row["hostname"].to_text();
    const DatabaseValue& port = row["port"];
    entry.port = port.is_null() ? 22 : static_cast<int>(port.to_int());
    entry.key_type = row["key_type"].to_text();
    entry.fingerprint = row["fingerprint"].to_text();
    return entry;
}

// 40 characters pass unchanged; 41 become 40 plus the dots, 43 in all.
QString KnownHostsModel::shown_fingerprint(const QString& fingerprint) {
    if (fingerprint.size() <= FINGERPRINT_LIMIT) return fingerprint;
    return fingerprint.left(FINGERPRINT_LIMIT) + QStringLiteral("...");
}

// The swap must stay between the two reset calls, which make attached views drop their old indexes
// and selection.
void KnownHostsModel::set_entries(std::vector<KnownHostEntry> entries) {
    beginResetModel();
    _entries = std::move(entries);
    endResetModel();
}

// A table has no child rows, so a valid parent gets 0; otherwise each cell would seem to contain
// the table again.
int KnownHostsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_entries.size());
}

int KnownHostsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant KnownHostsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const KnownHostEntry& shown = entry(index.row());
    // Answered before the column is looked at, so the "Delete" cell, which has no text, still
    // yields its entry's id.
    if (role == ID_ROLE) return QVariant::fromValue<qlonglong>(shown.id);
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case HOSTNAME:
            return shown.hostname;
        case PORT:
            return QString::number(shown.port);
        case KEY_TYPE:
            return shown.key_type;
        case FINGERPRINT:
            return shown_fingerprint(shown.fingerprint);
        default:
            return {};
    }
}

QVariant KnownHostsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case HOSTNAME:
            return QStringLiteral("Hostname");
        case PORT:
            return QStringLiteral("Port");
        case KEY_TYPE:
            return QStringLiteral("Key Type");
        case FINGERPRINT:
            return QStringLiteral("Fingerprint");
        // ACTIONS ends here and gets an empty heading.
        default:
            return QString();
    }
}

Qt::ItemFlags KnownHostsModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace marivelt
