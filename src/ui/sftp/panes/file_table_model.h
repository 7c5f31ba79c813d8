#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace marivelt {

// The rows of a file pane, in its listing's order, hidden entries left out unless hidden
// entries are shown; the name cell carries a folder or file picture. A subclass keeps the listing and says what its
// cells show; this keeps which entries are rows.
class FileTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The entry's name as listed, for finding a row again after the listing changed.
    static constexpr int NameRole = Qt::UserRole + 1;

    void set_show_hidden(bool show);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

protected:
    FileTableModel(QStringList titles, QObject* parent);

    // Refills the rows after the listing changed.
    void refill();
    int entry_index(int row) const { return _visible[row]; }

    virtual int entry_count() const = 0;
    virtual bool is_hidden(int entry) const = 0;
    virtual bool is_folder(int entry) const = 0;
    virtual QVariant cell(int entry, int column) const = 0;
    virtual QString name_of(int entry) const = 0;

    // The Name, Size and Modified columns every pane starts with; other columns give nothing.
    // `name` is the entry's name as listed: bytes that are not text show as escapes.
    static QVariant listing_cell(int column, bool is_dir, const QString& name, qint64 size,
                                 const std::optional<QDateTime>& modified);

private:
    QStringList _titles;
    QList<int> _visible;  // indexes into the listing
    bool _show_hidden = false;
};

}  // namespace marivelt
