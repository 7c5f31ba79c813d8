#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <vector>

namespace marivelt {

class DatabaseRow;

// One trusted key as the trusted hosts table shows it.
struct KnownHostEntry {
    std::int64_t id = 0;
    QString hostname;
    int port = 22;
    QString key_type;
    QString fingerprint;
};

// The trusted hosts table: host name, port, key type, fingerprint and the column of each
// row's "Delete". Holds only what it shows.
class KnownHostsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { HOSTNAME, PORT, KEY_TYPE, FINGERPRINT, ACTIONS, COLUMN_COUNT };
    static constexpr int ID_ROLE = Qt::UserRole + 1;
    static constexpr int FINGERPRINT_LIMIT = 40;

    explicit KnownHostsModel(QObject* parent = nullptr);

    static KnownHostEntry entry_from(const DatabaseRow& row);
    // Longer fingerprints show their first 40 characters followed by "...".
    static QString shown_fingerprint(const QString& fingerprint);

    void set_entries(std::vector<KnownHostEntry> entries);
    const KnownHostEntry& entry(int row) const { return _entries[static_cast<std::size_t>(row)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<KnownHostEntry> _entries;
};

}  // namespace marivelt
