/*
 * Checks that the local and the remote table model turn equal entries into equal cell texts. The
 * helpers read any model through the shared FileTableModel base, so one table of expected rows
 * serves both panes, and the remote rows are that table with the permissions added at the end.
 */
#include "ui/sftp/panes/file_table_model.h"

#include "protocols/sftp/name_bytes.h"
#include "ui/sftp/panes/local_file_model.h"
#include "ui/sftp/panes/remote_file_model.h"

#include <gtest/gtest.h>

namespace marivelt {
namespace {

// Walks as many columns as the model reports, so a column too many or too few makes the comparison
// fail as well.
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
// Built from local time, as the cells are expected to be, so the test holds in whatever time zone
// it runs.
const QString modified_text = modified.toLocalTime().toString("yyyy-MM-dd HH:mm");

// An empty time stands for an entry whose modification time isn't known; its cell is expected to
// be blank.
LocalFileEntry local_entry(const QString& name, const QString& path, qint64 size, bool is_dir,
                           std::optional<QDateTime> time) {
    LocalFileEntry entry;
    entry.name = name;
    entry.path = path;
    entry.size = size;
    entry.is_dir = is_dir;
    entry.modified = time;
    return entry;
}

FileEntry remote_entry(const QString& name, const QString& path, qint64 size, bool is_dir, const QString& permissions,
                       std::optional<QDateTime> time) {
    FileEntry entry;
    entry.name = name;
    entry.path = path;
    entry.size = size;
    entry.is_dir = is_dir;
    entry.permissions = permissions;
    entry.modified = time;
    return entry;
}

// Both panes show a folder, a file and a name that is not UTF-8 the same way; the remote one adds its mode.
TEST(FileTableModel, BothPanesShowNameSizeAndTimeAlike) {
    // A lone byte E9 is not valid UTF-8. It is expected to show as the four characters \xE9 rather
    // than as a replacement sign.
    const QString latin = NameBytes::decode("caf\xe9");
    LocalFileModel local;
    local.set_entries({
        local_entry("dir", "/l/dir", 4096, true, modified),
        local_entry("file", "/l/file", 1536, false, modified),
        local_entry(latin, "/l/" + latin, 3, false, std::nullopt),
    });
    RemoteFileModel remote;
    remote.set_entries({
        remote_entry("dir", "/r/dir", 4096, true, "drwxr-xr-x", modified),
        remote_entry("file", "/r/file", 1536, false, "-rw-r--r--", modified),
        remote_entry(latin, "/r/" + latin, 3, false, "", std::nullopt),
    });
    EXPECT_EQ(titles(local), (QStringList{"Name", "Size", "Modified"}));
    EXPECT_EQ(titles(remote), (QStringList{"Name", "Size", "Modified", "Permissions"}));
    // The folder's 4096 bytes are not shown, 1536 / 1024 gives "1.5 KB", and sizes below 1024 stay
    // in bytes, as in "3 B".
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
