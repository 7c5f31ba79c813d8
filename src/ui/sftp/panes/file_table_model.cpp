/*
 * Keeps the rows of a file table as a list of indexes into a listing, so hiding entries leaves the
 * listing itself alone. A subclass holds the listing and calls refill() after changing it;
 * refill() asks which entries are hidden, and data() turns a row into its entry index before
 * asking for a name, kind or cell.
 */
#include "ui/sftp/panes/file_table_model.h"

#include "protocols/sftp/name_bytes.h"
#include "ui/sftp/sftp_texts.h"

#include "base/constants.h"
#include "ui/themes/themed_icon.h"

namespace marivelt {

FileTableModel::FileTableModel(QStringList titles, QObject* parent)
    : QAbstractTableModel(parent), _titles(std::move(titles)) {}

QVariant FileTableModel::listing_cell(int column, bool is_dir, const QString& name, qint64 size,
                                      const std::optional<QDateTime>& modified) {
    switch (column) {
        case 0:
            return NameBytes::display(name);
        case 1:
            return is_dir ? QString() : SftpTexts::size_text(size);
        case 2:
            return SftpTexts::time_text(modified);
        default:
            return {};
    }
}

void FileTableModel::set_show_hidden(bool show) {
    _show_hidden = show;
    refill();
}

// With entries 0 to 3 and entry 1 hidden, rows 0, 1 and 2 stand for entries 0, 2 and 3. The reset
// makes views drop their selection and current row.
void FileTableModel::refill() {
    beginResetModel();
    _visible.clear();
    const int count = entry_count();
    _visible.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (_show_hidden || !is_hidden(i)) _visible.append(i);
    }
    endResetModel();
}

int FileTableModel::rowCount(const QModelIndex& parent) const {
    // A table's cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(_visible.size());
}

int FileTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_titles.size());
}

QVariant FileTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    // Answered for any column, with the name as listed and not its display form.
    if (role == NameRole) return name_of(_visible[index.row()]);
    if (role == Qt::DecorationRole && index.column() == 0) {
        const bool folder = is_folder(_visible[index.row()]);
        return themed_icon(folder ? QStringLiteral("folder.svg") : QStringLiteral("file.svg"),
                           folder ? Colors::ACCENT : Colors::TEXT_SECONDARY, 16);
    }
    if (role != Qt::DisplayRole) return {};
    return cell(_visible[index.row()], index.column());
}

QVariant FileTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section >= 0 && section < _titles.size() ? QVariant(_titles[section]) : QVariant();
}

}  // namespace marivelt
