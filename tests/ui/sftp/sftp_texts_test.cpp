/*
 * Checks the plain text and path rules of SftpTexts, with no server and no widget. Most tests walk
 * a table of inputs and expected results and print the input of a failing row. The last one writes
 * a list of paths as JSON and reads it back, since both directions have to agree.
 */
#include "ui/sftp/sftp_texts.h"

#include <gtest/gtest.h>

namespace marivelt {
namespace {

// Units step by 1024 and show one decimal from KB on. The unit is chosen before rounding, so
// 1048575 bytes, 1023.999 KB, reads "1024.0 KB" and not "1.0 MB". PB is the last unit, so 2048 PB
// stays in PB.
TEST(SftpTexts, SizeText) {
    const std::pair<qint64, QString> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {5LL * 1024 * 1024 * 1024, "5.0 GB"},
        {1024LL * 1024 * 1024 * 1024 * 1024, "1.0 PB"},
        {1024LL * 1024 * 1024 * 1024 * 1024 * 2048, "2048.0 PB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(SftpTexts::size_text(bytes), text) << bytes;
}

TEST(SftpTexts, DeleteEntryNamesTheCountOfSeveral) {
    const std::pair<int, QString> cases[] = {{1, "Delete"}, {2, "Delete (2)"}, {31, "Delete (31)"}};
    for (const auto& [count, text] : cases) EXPECT_EQ(SftpTexts::delete_action_text(count), text) << count;
}

TEST(SftpTexts, TransferableEntries) {
    struct Case {
        QString permissions;
        bool is_dir;
        bool is_link;
        bool downloadable;
    };
    const Case cases[] = {
        {"-rw-r--r--", false, false, true},   // a regular file
        {"", false, false, true},             // the server reported no mode
        {"lrwxrwxrwx", false, true, true},    // a link, whatever it points to
        {"drwxr-xr-x", true, false, false},   // a folder
        {"prw-r--r--", false, false, false},  // a FIFO would block the transfer
        {"srwxr-xr-x", false, false, false},  // a socket
        {"crw-rw-rw-", false, false, false},  // a device
    };
    for (const Case& c : cases) {
        FileEntry entry;
        entry.permissions = c.permissions;
        entry.is_dir = c.is_dir;
        entry.is_link = c.is_link;
        // Besides regular files, a link and an entry without a mode count as downloadable; folders
        // and special files do not.
        EXPECT_EQ(SftpTexts::is_downloadable(entry), c.downloadable) << c.permissions.toStdString();
    }
}

TEST(SftpTexts, RemotePathsAndLocalNames) {
    // A slash is added only where the folder does not already end in one, so the root and
    // "/home/u/" get no double slash.
    EXPECT_EQ(SftpTexts::join_remote("/", "name"), "/name");
    EXPECT_EQ(SftpTexts::join_remote("/home/u", "a b"), "/home/u/a b");
    EXPECT_EQ(SftpTexts::join_remote("/home/u/", "x"), "/home/u/x");
    EXPECT_EQ(SftpTexts::remote_base_name("/srv/data/"), "data");
    EXPECT_EQ(SftpTexts::remote_base_name("/srv/file.txt"), "file.txt");
    // These would not name a file inside the target folder: nothing, the folder itself, its
    // parent, or a path into another folder. Three dots are an ordinary name.
    for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_FALSE(SftpTexts::is_local_name(bad)) << bad;
    for (const char* good : {"a", ".hidden", "zażółć", "..."})
        EXPECT_TRUE(SftpTexts::is_local_name(QString::fromUtf8(good)));
}

TEST(SftpTexts, PayloadIsWrittenLikePythonsDefaultAndReadsBack) {
    const QStringList paths = {"/a b", QString::fromUtf8("/zażółć"), QString::fromUtf8("/😀\"\\\n"), "/\x7f\x01"};
    const QByteArray payload = SftpTexts::paths_payload(paths);
    EXPECT_EQ(payload, QByteArray(R"(["/a b", "/za\u017c\u00f3\u0142\u0107", "/\ud83d\ude00\"\\\n", "/)") + "\x7f" +
                           R"(\u0001"])");
    EXPECT_EQ(SftpTexts::parse_paths_payload(payload), paths);
    EXPECT_EQ(SftpTexts::paths_payload({}), "[]");
    // Valid JSON with something other than strings in it gives an empty list, just as broken JSON
    // does.
    EXPECT_TRUE(SftpTexts::parse_paths_payload("[1]").isEmpty());
    EXPECT_TRUE(SftpTexts::parse_paths_payload("not json").isEmpty());
}

}  // namespace
}  // namespace marivelt
