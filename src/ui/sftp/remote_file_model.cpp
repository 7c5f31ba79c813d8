#include "ui/sftp/remote_file_model.h"

#include "ui/sftp/sftp_texts.h"

namespace marivelt {

RemoteFileModel::RemoteFileModel(QObject* parent) : QAbstractTableModel(parent) {}

void RemoteFileModel::set_entries(QList<FileEntry> entries) {
    _entries = std::move(entries);
    refill();
}

void RemoteFileModel::set_show_hidden(bool show) {
    _show_hidden = show;
    refill();
}

void RemoteFileModel::refill() {
    beginResetModel();
    _visible.clear();
    _visible.reserve(_entries.size());
    for (int i = 0; i < _entries.size(); ++i) {
        if (_show_hidden || !_entries[i].name.startsWith('.')) _visible.append(i);
    }
    endResetModel();
}

int RemoteFileModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_visible.size());
}

int RemoteFileModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 4;
}

QVariant RemoteFileModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    const FileEntry& file = entry(index.row());
    switch (index.column()) {
        case 0:
            return (file.is_dir ? QStringLiteral("📁 ") : QStringLiteral("📄 ")) + file.name;
        case 1:
            return file.is_dir ? QString() : SftpTexts::size_text(file.size);
        case 2:
            return SftpTexts::time_text(file.modified);
        case 3:
            return file.permissions;
        default:
            return {};
    }
}

QVariant RemoteFileModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const titles[] = {"Name", "Size", "Modified", "Permissions"};
    return section >= 0 && section < 4 ? QString(titles[section]) : QVariant();
}

}  // namespace marivelt
