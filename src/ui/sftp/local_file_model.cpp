#include "ui/sftp/local_file_model.h"

#include "ui/sftp/sftp_texts.h"

namespace marivelt {

LocalFileModel::LocalFileModel(QObject* parent) : QAbstractTableModel(parent) {}

void LocalFileModel::set_entries(QList<LocalFileEntry> entries) {
    _entries = std::move(entries);
    refill();
}

void LocalFileModel::set_show_hidden(bool show) {
    _show_hidden = show;
    refill();
}

void LocalFileModel::refill() {
    beginResetModel();
    _visible.clear();
    _visible.reserve(_entries.size());
    for (int i = 0; i < _entries.size(); ++i) {
        if (_show_hidden || !_entries[i].is_hidden) _visible.append(i);
    }
    endResetModel();
}

int LocalFileModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_visible.size());
}

int LocalFileModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

QVariant LocalFileModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    const LocalFileEntry& file = entry(index.row());
    switch (index.column()) {
        case 0:
            return (file.is_dir ? QStringLiteral("📁 ") : QStringLiteral("📄 ")) + file.name;
        case 1:
            return file.is_dir ? QString() : SftpTexts::size_text(file.size);
        case 2:
            return SftpTexts::time_text(file.modified);
        default:
            return {};
    }
}

QVariant LocalFileModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const titles[] = {"Name", "Size", "Modified"};
    return section >= 0 && section < 3 ? QString(titles[section]) : QVariant();
}

}  // namespace marivelt
