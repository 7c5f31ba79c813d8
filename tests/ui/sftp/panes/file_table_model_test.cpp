#include "ui/sftp/panes/file_table_model.h"

#include "protocols/sftp/name_bytes.h"
#include "ui/sftp/panes/local_file_model.h"
#include "ui/sftp/panes/remote_file_model.h"

#include <gtest/gtest.h>

namespace marivelt {
namespace {

QStringList row_texts(const FileTableModel& model, int row) {
    QStringList texts;
    for (int column = 0; column < model.columnCount(); ++column)
        texts << model.data(model.index(row, column), Qt::DisplayRole).toString();
    return texts;
}

QStringList titles(const FileTableModel& model) {
    QStringList texts;
    for (int column = 0; column < model.columnCount(); ++column)
        texts << model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    return texts;
}

const QDateTime modified = QDateTime::fromSecsSinceEpoch(1700000000);
const QString modified_text = modified.toLocalTime().toString("yyyy-MM-dd HH:mm");

// Both panes show a folder, a file and a name that is not UTF-8 the same way; the remote one adds its mode.
TEST(FileTableModel, BothPanesShowNameSizeAndTimeAlike) {
    const QString latin = NameBytes::decode("caf\xe9");
    LocalFileModel local;
    local.set_entries({
        LocalFileEntry{.name = "dir", .path = "/l/dir", .size = 4096, .is_dir = true, .modified = modified},
        LocalFileEntry{.name = "file", .path = "/l/file", .size = 1536, .modified = modified},
        LocalFileEntry{.name = latin, .path = "/l/" + latin, .size = 3},
    });
    RemoteFileModel remote;
    remote.set_entries({
        FileEntry{.name = "dir",
                  .path = "/r/dir",
                  .size = 4096,
                  .is_dir = true,
                  .permissions = "drwxr-xr-x",
                  .modified = modified},
        FileEntry{.name = "file", .path = "/r/file", .size = 1536, .permissions = "-rw-r--r--", .modified = modified},
        FileEntry{.name = latin, .path = "/r/" + latin, .size = 3},
    });
    EXPECT_EQ(titles(local), (QStringList{"Name", "Size", "Modified"}));
    EXPECT_EQ(titles(remote), (QStringList{"Name", "Size", "Modified", "Permissions"}));
    const QStringList expected[] = {
        {"dir", "", modified_text},
        {"file", "1.5 KB", modified_text},
        {"caf\\xE9", "3 B", ""},
    };
    const QString modes[] = {"drwxr-xr-x", "-rw-r--r--", ""};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(row_texts(local, row), expected[row]) << row;
        EXPECT_EQ(row_texts(remote, row), QStringList(expected[row]) << modes[row]) << row;
    }
}

}  // namespace
}  // namespace marivelt
