/*
 * Drives BackupManager against real files in a temporary root: archives are made from a live vault
 * or built member by member, then restored, and the data folder is compared with what it was or
 * should have become. Queries through a connection opened before the restore show whether a
 * replaced database reaches a running program. Refused archives, crashes in a child process and a
 * file size limit in place of a full disk have to end in the old data or the new, without staged
 * files or a marker. Two subclasses override put_in_place, where a staged file replaces a live
 * one, to stop or fail a restore there.
 */
#include "core/backup/backup_manager.h"

#include "base/constants.h"
#include "core/database/database.h"
#include "core/secrets/vault_key_file.h"
#include "utils/crypto.h"
#include "utils/errors.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <csignal>
#include <string>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

using namespace marivelt;

namespace {

using Members = std::vector<std::pair<std::string, QByteArray>>;

// WriteOnly truncates, so shorter content leaves no tail of the old, and the destructor closes the
// file before the caller goes on. A failed ASSERT returns from this helper only: the failure is
// recorded, but the calling test continues.
void write_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same to
// the caller. Checks that need the file to be there test for it separately.
QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

void write_zip(const QString& path, const Members& members) {
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, content] : members) {
        // libzip keeps a pointer to these bytes, and the last argument 0 leaves them owned by the
        // caller. They are read only in zip_close, so the members must stay alive and unchanged
        // until then. Names are stored as given, which lets a case archive "../x" or an absolute
        // path.
        zip_source_t* source = zip_source_buffer(archive, content.constData(), content.size(), 0);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// Member names in archive order, with their compression methods and contents.
struct ArchiveMember {
    std::string name;
    int method;
    QByteArray content;
};

// Gives no members when the archive cannot be opened, so callers check the count or use at()
// before they index into the result.
std::vector<ArchiveMember> read_zip(const QString& path) {
    std::vector<ArchiveMember> members;
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive) return members;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, i, 0, &stat);
        // The size is the uncompressed one, so a single read takes the whole member.
        QByteArray content(static_cast<qsizetype>(stat.size), '\0');
        zip_file_t* file = zip_fopen_index(archive, i, 0);
        zip_fread(file, content.data(), stat.size);
        zip_fclose(file);
        // stat.name points into memory of the archive. It is copied into the std::string here,
        // before zip_discard frees it.
        members.push_back({stat.name, stat.comp_method, content});
    }
    zip_discard(archive);
    return members;
}

// A key file in the current layout; `seed` tells two apart.
QByteArray key_file_bytes(char seed) {
    // Both the check text and the key itself are encrypted under the same key, and the 32 seed
    // bytes become 44 characters of Base64. The second run of 16 bytes is 'r' for either seed, so
    // two files differ through the seed alone.
    const QByteArray key = QByteArray(32, seed).toBase64(QByteArray::Base64UrlEncoding);
    return VaultKeyFile::serialize(QByteArray(16, seed), encrypt("marivelt-vault-verified", key), QByteArray(16, 'r'),
                                   encrypt(key, key));
}

// Built once per process: the tests compare vault.key byte for byte, and this way they do not
// depend on encrypt giving the same token in two calls.
const QByteArray KEY_ONE = key_file_bytes('1');
const QByteArray KEY_TWO = key_file_bytes('2');

// The master key inside key_file_bytes(seed).
QByteArray master_key(char seed) {
    // Must stay in step with key_file_bytes: the same 32 seed bytes in the same Base64 form.
    // Otherwise secrets made with this key would not belong to the key file of that seed.
    return QByteArray(32, seed).toBase64(QByteArray::Base64UrlEncoding);
}

// The order of the fields matters. The paths are derived from root, so it comes first, and as it
// is destroyed last, the database is closed before its folder is deleted.
struct BackupFixture : ::testing::Test {
    QTemporaryDir root;
    QString data_dir = root.filePath("data");
    QString out_dir = root.filePath("out");
    std::unique_ptr<Database> db;
    // 1 TiB, enough that a restore is not refused for space unless a case lowers it.
    std::int64_t free_space = std::int64_t{1} << 40;
    // The callback reads the field at each call, so a test changes the free space by assigning
    // free_space, without building another manager.
    BackupManager backups{data_dir, [this](const QString&) { return free_space; }};

    // The folders come first because SQLite does not create the directory of a database file.
    // KEY_ONE and {"a": 1} are the contents that later tests expect back after a restore, once
    // they have overwritten them.
    void SetUp() override {
        QDir().mkpath(data_dir);
        QDir().mkpath(out_dir);
        db = std::make_unique<Database>(QDir(data_dir).filePath("marivelt.db"));
        db->initialize();
        write_file(QDir(data_dir).filePath("vault.key"), KEY_ONE);
        write_file(QDir(data_dir).filePath("config.json"), "{\"a\": 1}");
    }

    // Sorted, so the result does not depend on the order of insertion, and read through the
    // fixture's own Database, as the running program would see it.
    QStringList labels() {
        QStringList result;
        for (const auto& row : db->fetchall("SELECT label FROM hosts ORDER BY label")) result << row[0].to_text();
        return result;
    }

    void add_host(const QString& label) { db->execute("INSERT INTO hosts (vault_id, label) VALUES (1, ?)", {label}); }

    // Everything a restore could touch: the files of the root (data folder included,
    // SQLite's own -wal/-shm left out) and the database's rows as this process sees them.
    std::map<QString, QByteArray> snapshot() {
        std::map<QString, QByteArray> files;
        // The walk starts at root rather than at the data folder, so a member "../x" written
        // outside the data folder would show up as a new entry. Hidden files are included because
        // staged files begin with a dot.
        QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The bytes of the database and its log can change through a checkpoint while the rows
            // stay the same. They are skipped here, and the labels stand for them below.
            if (path.endsWith("-wal") || path.endsWith("-shm") || path.endsWith("marivelt.db")) continue;
            // Archives are written to this folder between two snapshots and would make them
            // differ.
            if (path.startsWith(out_dir)) continue;
            files[QDir(root.path()).relativeFilePath(path)] = read_file(path);
        }
        files["<hosts>"] = labels().join(",").toUtf8();
        return files;
    }

    QByteArray database_bytes_with(const QString& label) {
        QTemporaryDir other;
        {
            // The inner scope closes the connection before the file is read.
            Database copy(other.filePath("x.db"));
            copy.initialize();
            copy.execute("INSERT INTO hosts (vault_id, label) VALUES (1, ?)", {label});
            // In write-ahead mode the new row may be only in the -wal file. The checkpoint moves
            // it into x.db, the one file whose bytes are returned; without it the archive could
            // miss the host.
            copy.execute("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        return read_file(other.filePath("x.db"));
    }

    // A database holding one host and an identity whose password is encrypted under `key`.
    QByteArray database_bytes_with_secret(const QString& label, const QByteArray& key) {
        QTemporaryDir other;
        {
            Database copy(other.filePath("x.db"));
            copy.initialize();
            copy.execute("INSERT INTO hosts (vault_id, label) VALUES (1, ?)", {label});
            // This token is what ties the database to a key. The bytes from database_bytes_with
            // hold none, and an archive of those is restored without any question about the key.
            copy.execute(
                "INSERT INTO identities (vault_id, label, username, encrypted_password) VALUES (1, 'a', 'u', ?)",
                {encrypt("secret", key)});
            copy.execute("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        return read_file(other.filePath("x.db"));
    }
};

}  // namespace

TEST_F(BackupFixture, ArchiveInAFolderGetsADefaultNameAndOwnerOnlyMode) {
    // Given a folder, the backup picks a name from date and time, such as
    // marivelt_backup_20260101_101010.zip, and returns the full path.
    const QString path = backups.create_backup(out_dir);
    EXPECT_EQ(QFileInfo(path).dir().absolutePath(), QDir(out_dir).absolutePath());
    EXPECT_TRUE(
        QRegularExpression("^marivelt_backup_\\d{8}_\\d{6}\\.zip$").match(QFileInfo(path).fileName()).hasMatch());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file type and keeps the nine permission bits. 0600 shuts out group and
    // others, which matters because the archive carries vault.key and the host names.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(BackupManager::is_valid_backup(path));

    const QString named = QDir(out_dir).filePath("mine");
    EXPECT_EQ(backups.create_backup(named), named);  // a file path is used as given
    EXPECT_TRUE(BackupManager::is_valid_backup(named));
}

// The database copy holds host names and addresses in the clear: it is never made in the shared
// temporary folder (where an interrupted backup left it for good), and nothing of it stays beside
// the archive.
TEST_F(BackupFixture, TheDatabaseCopyStaysOutOfTheTemporaryFolderAndLeavesNothingBehind) {
    add_host("prod-A");
    const QByteArray saved_temp = qgetenv("TMPDIR");
    // The folder does not exist, so a temporary file placed there would fail to open and end the
    // backup with an exception. If the backup created the folder instead, the check for its
    // existence below would find it.
    qputenv("TMPDIR", QFile::encodeName(root.filePath("no-such-temporary-folder")));
    QString path;
    QString failure;
    // The environment belongs to the whole process. The exception is held as text so that TMPDIR
    // is put back before an assertion can leave the test.
    try {
        path = backups.create_backup(QDir(out_dir).filePath("b.zip"));
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    qputenv("TMPDIR", saved_temp);
    ASSERT_TRUE(failure.isEmpty()) << qPrintable(failure);
    EXPECT_FALSE(QFileInfo::exists(root.filePath("no-such-temporary-folder")));
    // Folders and hidden names are listed too, so a forgotten temporary of either kind would
    // appear beside b.zip.
    EXPECT_EQ(QDir(out_dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"b.zip"});
    const auto members = read_zip(path);
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[1].name, "marivelt.db");
    EXPECT_TRUE(members[1].content.startsWith("SQLite format 3"));
    // SQLite stores short text as it is, so the host name can be searched for in the raw bytes.
    // This also shows that the copy includes a row added just before the backup.
    EXPECT_TRUE(members[1].content.contains("prod-A"));
}

TEST_F(BackupFixture, MembersAndMetadataInTheirOrder) {
    const auto members = read_zip(backups.create_backup(QDir(out_dir).filePath("b.zip")));
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].name, "backup_meta.json");
    EXPECT_EQ(members[1].name, "marivelt.db");
    EXPECT_EQ(members[2].name, "vault.key");
    EXPECT_EQ(members[3].name, "config.json");
    for (const auto& member : members) EXPECT_EQ(member.method, ZIP_CM_DEFLATE) << member.name;
    EXPECT_EQ(members[2].content, KEY_ONE);
    EXPECT_EQ(members[3].content, "{\"a\": 1}");
    // Compares the raw text, so the indentation of two spaces and the first two keys are fixed as
    // well as the values.
    EXPECT_TRUE(members[0].content.startsWith("{\n  \"app\": \"marivelt\",\n  \"version\": "));
    // ordered_json keeps the keys in the order of the file; the plain json type would sort them
    // and hide a change of order.
    const auto meta = nlohmann::ordered_json::parse(members[0].content.toStdString());
    std::vector<std::string> keys;
    for (const auto& item : meta.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"app", "version", "created_at"}));
    EXPECT_EQ(meta["version"], APP_VERSION);
    // The fraction is either absent or six digits long, and nothing may follow it:
    // 2026-01-01T10:10:10 and 2026-01-01T10:10:10.000123 match, while one ending in Z does not.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{6})?$")
                    .match(QString::fromStdString(meta["created_at"].get<std::string>()))
                    .hasMatch());
}

// A missing file shortens the archive without an error, and the others keep their relative order,
// so config.json moves from index 3 to 2. Without the database the backup is still written, but it
// does not count as valid.
TEST_F(BackupFixture, MissingFilesAreLeftOut) {
    QFile::remove(QDir(data_dir).filePath("vault.key"));
    auto members = read_zip(backups.create_backup(QDir(out_dir).filePath("a.zip")));
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[2].name, "config.json");

    db->close();
    QFile::remove(QDir(data_dir).filePath("marivelt.db"));
    const QString without_db = backups.create_backup(QDir(out_dir).filePath("b.zip"));
    EXPECT_FALSE(BackupManager::is_valid_backup(without_db));
}

// The required names are compared as whole member paths, so x/marivelt.db does not stand for
// marivelt.db. For something that is no archive, or is not there at all, is_valid_backup answers
// false instead of throwing; restore_backup turns the same text file down with an
// InvalidArgumentError.
TEST_F(BackupFixture, ValidityNeedsBothMembersAtTheTop) {
    const QString nested = QDir(out_dir).filePath("nested.zip");
    write_zip(nested, {{"x/marivelt.db", "db"}, {"x/backup_meta.json", "{}"}});
    EXPECT_FALSE(BackupManager::is_valid_backup(nested));
    const QString text = QDir(out_dir).filePath("text.zip");
    write_file(text, "just text");
    EXPECT_FALSE(BackupManager::is_valid_backup(text));
    EXPECT_FALSE(BackupManager::is_valid_backup(QDir(out_dir).filePath("missing.zip")));
    try {
        backups.restore_backup(text);
        FAIL();
    } catch (const InvalidArgumentError& error) {
        EXPECT_STREQ(error.what(), "Invalid backup file — required files are missing.");
    }
}

TEST_F(BackupFixture, RoundTripKeepsARowStillInTheWriteAheadLog) {
    add_host("committed-just-before");
    // Makes sure the log holds something. If everything had already been moved into marivelt.db, a
    // plain copy of that file would pass the test too.
    ASSERT_GT(QFileInfo(QDir(data_dir).filePath("marivelt.db-wal")).size(), 0);
    const QString archive = backups.create_backup(QDir(out_dir).filePath("b.zip"));

    // Each live file is changed, so the checks below can tell a restored file from one that was
    // left alone.
    db->execute("DELETE FROM hosts");
    add_host("after-backup");
    write_file(QDir(data_dir).filePath("vault.key"), KEY_TWO);
    write_file(QDir(data_dir).filePath("vault.key.new"), KEY_TWO);  // a password change cut short
    write_file(QDir(data_dir).filePath("config.json"), "{}");

    // The result names the files that were replaced. backup_meta.json is read from the archive but
    // never becomes a file of the vault, so it is not listed.
    EXPECT_EQ(backups.restore_backup(archive), QStringList({"marivelt.db", "vault.key", "config.json"}));
    EXPECT_EQ(labels(), QStringList({"committed-just-before"}));  // the open connection sees the restored file
    EXPECT_EQ(read_file(QDir(data_dir).filePath("vault.key")), KEY_ONE);
    // The half-finished change holds KEY_TWO, which is not the key of the restored vault. It must
    // not stay behind to be taken up later.
    EXPECT_FALSE(QFileInfo::exists(QDir(data_dir).filePath("vault.key.new")));
    EXPECT_EQ(read_file(QDir(data_dir).filePath("config.json")), "{\"a\": 1}");
    QDir data(data_dir);
    EXPECT_TRUE(data.entryList({".restore-*", "restore.pending*"}, QDir::Files | QDir::Hidden).isEmpty());
    // A second connection reads the database afresh, so the result does not rest on what the first
    // one had in memory.
    Database fresh(QDir(data_dir).filePath("marivelt.db"));
    EXPECT_EQ(fresh.fetchone("SELECT label FROM hosts").value()[0].to_text(), "committed-just-before");
}

TEST_F(BackupFixture, CraftedArchivesLeaveTheDataAsItWas) {
    add_host("live");
    // Holds the same single host as the live vault. A restore that goes through therefore leaves
    // the rows as they were, and the loop can compare snapshots for accepted and refused archives
    // alike. Index 1 is the database, in the member order checked above.
    const QByteArray same_db = [&] {
        const QString archive = backups.create_backup(QDir(out_dir).filePath("same.zip"));
        return read_zip(archive).at(1).content;
    }();
    QByteArray damaged = database_bytes_with("other");
    // Writes 64 bytes at every 4096 from offset 8192 to 36864. That hits page starts with pages of
    // 4 KiB and of 8 KiB, and leaves the first page whole, so the file still looks like SQLite and
    // the damage shows only when its tables are read. The database must be longer than 36,928
    // bytes for the indexing to stay in range.
    for (int page = 2; page < 10; ++page) {  // scribble over the headers of b-tree pages
        for (int i = 0; i < 64; ++i) damaged[page * 4096 + i] = '\x5a';
    }
    // One byte over the limit for config.json. The noise, the same on each run through the fixed
    // seed, hardly compresses, so the size is what gets it refused and not the check on how far a
    // member expands.
    QByteArray huge(static_cast<qsizetype>(BackupManager::member_size_limit("config.json") + 1), ' ');
    std::mt19937 noise(7);
    for (auto& byte : huge) byte = static_cast<char>(noise());
    // A sound SQLite file without the vault's tables. It passes any check of the format alone and
    // has to be refused for its content.
    const QByteArray foreign = [] {
        QTemporaryDir other;
        {
            Database notes(other.filePath("notes.db"));
            notes.execute("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)");
            notes.execute("INSERT INTO notes (body) VALUES ('not a vault')");
            notes.execute("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        return read_file(other.filePath("notes.db"));
    }();
    // Leaves 2 MiB above the margin. The database in over_free_space is cut to 3 MiB, so it is 1
    // MiB too large to fit.
    const std::int64_t tight = BackupManager::FREE_SPACE_MARGIN + 2 * 1024 * 1024;

    // Where error is null, the odd member is to be ignored and not refused: only marivelt.db is
    // restored. Several refused cases carry a good KEY_TWO beside the bad member, so the snapshot
    // would show a changed vault.key if files were put in place before all of them had been
    // checked. The 64 MiB of zeros in deflate_bomb shrink to roughly 64 KiB, about a thousand to
    // one.
    const struct {
        const char* name;
        Members members;
        const char* error;  // part of the refusal; null when the restore goes through
        std::int64_t free = std::int64_t{1} << 40;
    } cases[] = {
        {"parent_path", {{"backup_meta.json", "{}"}, {"marivelt.db", same_db}, {"../x", "escaped"}}, nullptr},
        {"absolute_path",
         {{"backup_meta.json", "{}"}, {"marivelt.db", same_db}, {"/tmp/marivelt-abs-x", "abs"}},
         nullptr},
        {"wal_member", {{"backup_meta.json", "{}"}, {"marivelt.db", same_db}, {"marivelt.db-wal", "EVIL"}}, nullptr},
        {"nested_key", {{"backup_meta.json", "{}"}, {"marivelt.db", same_db}, {"sub/vault.key", "EVIL"}}, nullptr},
        {"huge_member",
         {{"backup_meta.json", "{}"},
          {"marivelt.db", database_bytes_with("other")},
          {"vault.key", KEY_TWO},
          {"config.json", huge}},
         "config.json is too large"},
        {"not_a_database",
         {{"backup_meta.json", "{}"}, {"vault.key", KEY_TWO}, {"marivelt.db", QByteArray(8192, 'x')}},
         "marivelt.db cannot be read"},
        {"damaged_database",
         {{"backup_meta.json", "{}"}, {"marivelt.db", damaged}, {"vault.key", KEY_TWO}},
         "marivelt.db cannot be read"},
        {"empty_database",
         {{"backup_meta.json", "{}"}, {"marivelt.db", ""}, {"vault.key", KEY_TWO}},
         "marivelt.db is not a Marivelt vault"},
        {"foreign_database",
         {{"backup_meta.json", "{}"}, {"marivelt.db", foreign}, {"vault.key", KEY_TWO}},
         "marivelt.db is not a Marivelt vault"},
        {"junk_key",
         {{"backup_meta.json", "{}"}, {"marivelt.db", same_db}, {"vault.key", "KEY-TWO"}},
         "vault.key is not a vault key file"},
        {"cut_key",
         {{"backup_meta.json", "{}"}, {"marivelt.db", same_db}, {"vault.key", KEY_TWO.chopped(3)}},
         "vault.key is not a vault key file"},
        {"over_free_space",
         {{"backup_meta.json", "{}"}, {"marivelt.db", huge.left(3 * 1024 * 1024)}},
         "does not fit in the free space",
         tight},
        {"deflate_bomb",
         {{"backup_meta.json", "{}"}, {"marivelt.db", QByteArray(64 * 1024 * 1024, '\0')}},
         "marivelt.db expands far beyond"},
    };
    for (const auto& c : cases) {
        // Taken anew for each case, so a difference is reported under the name of the case that
        // caused it.
        const auto before = snapshot();
        const QString archive = QDir(out_dir).filePath(QString(c.name) + ".zip");
        write_zip(archive, c.members);
        free_space = c.free;
        if (c.error) {
            try {
                backups.restore_backup(archive);
                // ADD_FAILURE does not leave the function, so the comparisons below and the
                // remaining cases still run.
                ADD_FAILURE() << c.name << " was restored";
            } catch (const InvalidArgumentError& error) {
                EXPECT_THAT(error.what(), ::testing::HasSubstr(c.error)) << c.name;
            }
        } else {
            EXPECT_EQ(backups.restore_backup(archive), QStringList({"marivelt.db"})) << c.name;
        }
        EXPECT_EQ(snapshot(), before) << c.name;
        EXPECT_FALSE(QFileInfo::exists("/tmp/marivelt-abs-x")) << c.name;
        // SQLite looks for a file of this name beside the database and may replay it, so a log
        // from an archive must not land there. A log that is missing reads as empty and passes.
        EXPECT_NE(read_file(QDir(data_dir).filePath("marivelt.db-wal")), "EVIL") << c.name;
        EXPECT_EQ(labels(), QStringList({"live"})) << c.name;
    }
}

namespace {

// Stands for a kill -9: the process ends at once, without any clean-up, before the
// restore's first replacement (0) or right after the given one.
class CrashingBackupManager : public BackupManager {
public:
    CrashingBackupManager(const QString& data_dir, int crash_after)
        : BackupManager(data_dir), _crash_after(crash_after) {}

protected:
    // Called once for each file being replaced. The first check can hold only for crash_after 0,
    // since any later match has already ended the process at the second one. With 2, the count
    // goes from 1 to 2 after the second replacement and the third never starts; with 3, all files
    // are in place but the restore has not returned.
    void put_in_place(const QString& name, const QString& staged_path) override {
        if (_done == _crash_after) ::_exit(CRASHED);
        BackupManager::put_in_place(name, staged_path);
        if (++_done == _crash_after) ::_exit(CRASHED);
    }

public:
    // Differs from the 0 with which the child ends when the restore returns or throws, so a crash
    // point that was never reached is noticed.
    static constexpr int CRASHED = 42;

private:
    int _crash_after;
    int _done = 0;
};

// Runs a restore in a child process that the manager ends at its crash point; gives the
// child's exit status.
int restore_in_crashing_child(const QString& data_dir, const QString& archive, int crash_after) {
    // The child has a copy of the whole test process. It must not unwind into the fixture, whose
    // QTemporaryDir would delete the folder the parent still uses, so every exception is caught
    // and _exit ends it without running destructors or exit handlers.
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            CrashingBackupManager(data_dir, crash_after).restore_backup(archive);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal gives -1, which is neither the planned crash nor a normal end.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(BackupFixture, ARestoreCutShortIsCompletedAtTheNextStart) {
    add_host("from-archive");
    const QString archive = backups.create_backup(QDir(out_dir).filePath("b.zip"));
    const QDir data(data_dir);
    // Three files are restored, so 0 to 3 covers the point before the first replacement and the
    // one after each of them.
    for (int crash_after = 0; crash_after <= 3; ++crash_after) {
        // The round before has left the archive's data in place. Setting all three files to other
        // contents again makes each round start from a live vault that differs from the archive.
        db->execute("DELETE FROM hosts");
        add_host("live");
        write_file(data.filePath("vault.key"), KEY_TWO);
        write_file(data.filePath("config.json"), "{\"live\": true}");

        db->close();  // the program's connection does not cross into the child
        EXPECT_EQ(restore_in_crashing_child(data_dir, archive, crash_after), CrashingBackupManager::CRASHED)
            << crash_after;

        // This manager knows nothing of the one that crashed and has only the files on disk to go
        // by. The restore is completed even for 0, where no live file had been touched yet.
        // labels() then queries the Database closed above, so the test counts on it opening again
        // when used.
        BackupManager(data_dir).finish_interrupted_restore();
        EXPECT_EQ(labels(), QStringList({"from-archive"})) << crash_after;
        EXPECT_EQ(read_file(data.filePath("vault.key")), KEY_ONE) << crash_after;
        EXPECT_EQ(read_file(data.filePath("config.json")), "{\"a\": 1}") << crash_after;
        EXPECT_EQ(data.entryList({".restore-*", "restore.pending*"}, QDir::Files | QDir::Hidden), QStringList())
            << crash_after;
    }
}

TEST_F(BackupFixture, AStartRemovesWhatInterruptedSavesLeftAndKeepsTheRest) {
    const QDir data(data_dir);
    // These names end in six random characters, apart from the -wal of a staged file. The names to
    // be kept come close on purpose: vault.key.new.Zx81Qp goes, while vault.key.new stays.
    const QStringList leftovers = {".restore-a1B2c3",      ".restore-a1B2c3-wal", "vault.key.Zx81Qp",
                                   "vault.key.new.Zx81Qp", "config.json.k9LmN0",  "restore.pending.Ab12Cd"};
    const QStringList kept = {"vault.key.new", "config.json.bad-20260101T000000Z",
                              "marivelt.db.broken-20260101T000000Z", "notes.txt"};
    for (const QString& name : leftovers + kept) write_file(data.filePath(name), "x");
    // A marker that cannot be understood is removed and nothing is restored from it. The staged
    // file holds just "x", so using it would show in vault.key or in the hosts.
    write_file(data.filePath("restore.pending"), "not a marker");
    const auto before = read_file(data.filePath("vault.key"));

    backups.finish_interrupted_restore();
    for (const QString& name : leftovers) EXPECT_FALSE(QFileInfo::exists(data.filePath(name))) << name.toStdString();
    for (const QString& name : kept) EXPECT_TRUE(QFileInfo::exists(data.filePath(name))) << name.toStdString();
    EXPECT_FALSE(QFileInfo::exists(data.filePath("restore.pending")));
    EXPECT_EQ(read_file(data.filePath("vault.key")), before);
    EXPECT_EQ(labels(), QStringList());
}

TEST_F(BackupFixture, ADatabaseWithoutItsKeyIsRestoredOnlyOverAKeyThatOpensIt) {
    add_host("live");
    const QByteArray key_one = master_key('1');  // the live vault.key holds it
    // The probe has three answers: true when the key opens the token, false when it does not, and
    // no value when that cannot be told. The key is captured by value because the probe outlives
    // this call.
    const auto opens_with = [](QByteArray key) -> RestoreChecks::KeyProbe {
        return [key](const QByteArray& token) { return std::optional<bool>(token_matches_key(token, key)); };
    };
    // Stands for a vault whose key is not at hand: the optional is empty, which is not the same as
    // false.
    const RestoreChecks::KeyProbe locked = [](const QByteArray&) { return std::optional<bool>(); };
    // Without a vault.key in the archive, a database with secrets needs a live key that opens
    // them. An empty probe counts as a locked vault, and both are refused even though key_one
    // would fit. In key_in_the_archive the live key does not open the token, but KEY_TWO comes
    // along and takes its place, so the restore goes through.
    const struct {
        const char* name;
        Members members;
        RestoreChecks::KeyProbe live_key;
        const char* error;  // part of the refusal; null when the restore goes through
    } cases[] = {
        {"another_key",
         {{"backup_meta.json", "{}"}, {"marivelt.db", database_bytes_with_secret("archived", master_key('2'))}},
         opens_with(key_one),
         "passwords and keys would be unreadable"},
        {"locked_vault",
         {{"backup_meta.json", "{}"}, {"marivelt.db", database_bytes_with_secret("archived", key_one)}},
         locked,
         "Unlock the vault first"},
        {"no_probe",
         {{"backup_meta.json", "{}"}, {"marivelt.db", database_bytes_with_secret("archived", key_one)}},
         {},
         "Unlock the vault first"},
        {"own_key",
         {{"backup_meta.json", "{}"}, {"marivelt.db", database_bytes_with_secret("archived", key_one)}},
         opens_with(key_one),
         nullptr},
        {"no_secrets",
         {{"backup_meta.json", "{}"}, {"marivelt.db", database_bytes_with("archived")}},
         opens_with(key_one),
         nullptr},
        {"key_in_the_archive",
         {{"backup_meta.json", "{}"},
          {"marivelt.db", database_bytes_with_secret("archived", master_key('2'))},
          {"vault.key", KEY_TWO}},
         opens_with(key_one),
         nullptr},
    };
    const QDir data(data_dir);
    for (const auto& c : cases) {
        // An accepted case leaves the archived host behind, and possibly KEY_TWO, so host and key
        // are set back before each case.
        db->execute("DELETE FROM hosts");
        add_host("live");
        write_file(data.filePath("vault.key"), KEY_ONE);
        const auto before = snapshot();
        // The snapshot skips these two files. Their bytes are compared as well here, because a
        // refusal must come before anything is written to the live database or its log.
        const QByteArray database_before = read_file(data.filePath("marivelt.db"));
        const QByteArray log_before = read_file(data.filePath("marivelt.db-wal"));
        const QString archive = QDir(out_dir).filePath(QString(c.name) + ".zip");
        write_zip(archive, c.members);
        if (c.error) {
            try {
                backups.restore_backup(archive, c.live_key);
                ADD_FAILURE() << c.name << " was restored";
            } catch (const InvalidArgumentError& error) {
                EXPECT_THAT(error.what(), ::testing::HasSubstr(c.error)) << c.name;
            }
            EXPECT_EQ(snapshot(), before) << c.name;
            EXPECT_EQ(read_file(data.filePath("marivelt.db")), database_before) << c.name;
            EXPECT_EQ(read_file(data.filePath("marivelt.db-wal")), log_before) << c.name;
            EXPECT_EQ(labels(), QStringList({"live"})) << c.name;
        } else {
            backups.restore_backup(archive, c.live_key);
            EXPECT_EQ(labels(), QStringList({"archived"})) << c.name;
        }
        EXPECT_TRUE(data.entryList({".restore-*", "restore.pending*"}, QDir::Files | QDir::Hidden).isEmpty()) << c.name;
    }
}

namespace {

// A database file with pages of `page_size`, then the vault's schema and one host.
void create_vault(const QString& path, int page_size, const QString& label) {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &handle), SQLITE_OK);
    // The order of the statements matters. A page size can be chosen only before the file has its
    // first page, and not once it is in write-ahead mode. Creating and dropping a table makes
    // SQLite write pages, which settles the size before Database opens the file.
    const std::string fix = "PRAGMA page_size = " + std::to_string(page_size) +
                            "; PRAGMA journal_mode=WAL; CREATE TABLE fixed (x); DROP TABLE fixed";
    EXPECT_EQ(sqlite3_exec(handle, fix.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);
    Database database(path);
    database.initialize();
    database.execute("INSERT INTO hosts (vault_id, label) VALUES (1, ?)", {label});
}

// Fails the database's copy into the live file part of the way through, as a full disk
// would: the log of the live file may grow by a few pages and no further.
class DiskFullBackupManager : public BackupManager {
public:
    using BackupManager::BackupManager;

protected:
    void put_in_place(const QString& name, const QString& staged_path) override {
        // Only the database's step is made to fail; the other files go through as usual.
        if (name != QLatin1String("marivelt.db")) return BackupManager::put_in_place(name, staged_path);
        // Writing past the limit raises SIGXFSZ, which by default ends the process. With the
        // signal ignored the write fails with an error instead, as it does on a full disk.
        const auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        ::getrlimit(RLIMIT_FSIZE, &previous);
        rlimit small = previous;
        const QString log = QFileInfo(staged_path).absoluteDir().filePath("marivelt.db-wal");
        // The limit applies to the length of a file, so the current log is added to the 64 KiB.
        // From an empty log that leaves room for 15 frames with pages of 4 KiB, or 7 with 8 KiB.
        // Only the soft limit is lowered, as an ordinary process could not raise the hard one
        // again.
        small.rlim_cur = static_cast<rlim_t>(QFileInfo(log).size() + 64 * 1024);
        ::setrlimit(RLIMIT_FSIZE, &small);
        const auto restore_limit = [&] {
            ::setrlimit(RLIMIT_FSIZE, &previous);
            ::signal(SIGXFSZ, previous_handler);
        };
        // Limit and signal handler belong to the whole process. They are put back on both ways
        // out, or later writes by the test itself would fail too.
        try {
            BackupManager::put_in_place(name, staged_path);
        } catch (...) {
            restore_limit();
            throw;
        }
        restore_limit();
    }
};

}  // namespace

// Older files have pages of 4 KiB, new ones 8 KiB: an archive of either restores into
// a live vault of either, which keeps its own page size and its open connection.
TEST(BackupPageSizes, ADatabaseOfEitherPageSizeIsRestoredIntoALiveOneOfEither) {
    for (const int archived : {4096, 8192}) {
        for (const int live : {4096, 8192}) {
            const std::string name = std::to_string(archived) + " into " + std::to_string(live);
            QTemporaryDir root;
            const QDir source(root.filePath("source"));
            const QDir data(root.filePath("data"));
            QDir().mkpath(source.path());
            QDir().mkpath(data.path());
            create_vault(source.filePath("marivelt.db"), archived, "archived");
            write_file(source.filePath("vault.key"), KEY_ONE);
            write_file(source.filePath("config.json"), "{}");
            const QString archive = BackupManager(source.path()).create_backup(root.filePath("b.zip"));

            create_vault(data.filePath("marivelt.db"), live, "live");
            write_file(data.filePath("vault.key"), KEY_TWO);
            Database program(data.filePath("marivelt.db"));
            // Besides checking the start, this makes the connection read the old database, so the
            // query after the restore shows that it notices the change.
            ASSERT_EQ(program.fetchone("SELECT label FROM hosts").value()[0].to_text(), "live") << name;

            EXPECT_EQ(BackupManager(data.path()).restore_backup(archive),
                      QStringList({"marivelt.db", "vault.key", "config.json"}))
                << name;
            EXPECT_EQ(program.fetchone("SELECT label FROM hosts").value()[0].to_text(), "archived") << name;
            // The live file keeps its size, so the archived content has to be laid out anew where
            // the two differ: 4096 into 8192 still reports 8192.
            EXPECT_EQ(program.fetchone("PRAGMA page_size").value()[0].to_int(), live) << name;
            EXPECT_EQ(program.fetchone("PRAGMA quick_check").value()[0].to_text(), "ok") << name;
            EXPECT_EQ(read_file(data.filePath("vault.key")), KEY_ONE) << name;
            EXPECT_TRUE(data.entryList({".restore-*", "restore.pending*"}, QDir::Files | QDir::Hidden).isEmpty())
                << name;
            // The connection can still write after the restore, and what it writes is there for
            // the next one: the archived host and this one make 2.
            program.execute("INSERT INTO hosts (vault_id, label) VALUES (1, 'after')");
            program.close();
            Database next_start(data.filePath("marivelt.db"));
            EXPECT_EQ(next_start.fetchall("SELECT label FROM hosts").size(), 2u) << name;
        }
    }
}

// The database's copy fails half-way (the disk fills up): nothing was replaced, the
// message says so, no marker holds up the next start, and the same restore goes
// through once there is room.
TEST_F(BackupFixture, ARestoreThatFailsHalfWayLeavesTheDataAsItWasAndNothingPending) {
    // 2000 notes of 400 characters are at least 800,000 bytes, far beyond the 64 KiB the log may
    // grow by, so the copy is sure to stop part of the way through.
    db->connection([](DatabaseConnection& connection) {
        for (int i = 0; i < 2000; ++i)
            connection.execute("INSERT INTO hosts (vault_id, label, notes) VALUES (1, ?, ?)",
                               {QStringLiteral("archived %1").arg(i, 4, 10, QLatin1Char('0')), QString(400, 'n')});
    });
    const QString archive = backups.create_backup(QDir(out_dir).filePath("b.zip"));
    db->execute("DELETE FROM hosts");
    add_host("live");
    const QDir data(data_dir);
    write_file(data.filePath("vault.key"), KEY_TWO);
    write_file(data.filePath("config.json"), "{\"live\": true}");
    db->execute("PRAGMA wal_checkpoint(TRUNCATE)");  // the copy's log then starts at its first byte
    const auto before = snapshot();

    DiskFullBackupManager full(data_dir);
    // The two exceptions tell the caller different things. RestoreIncompleteError would mean that
    // some files are already new, which is wrong here because the database failed before any file
    // was replaced.
    try {
        full.restore_backup(archive);
        ADD_FAILURE() << "restored on a full disk";
    } catch (const RestoreIncompleteError& error) {
        ADD_FAILURE() << "taken for a restore that replaced files: " << error.what();
    } catch (const IoError& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("nothing was replaced"));
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(labels(), QStringList({"live"}));
    EXPECT_TRUE(data.entryList({".restore-*", "restore.pending*"}, QDir::Files | QDir::Hidden).isEmpty());
    // If a marker had survived, this start would finish the restore and bring in the archived
    // rows.
    backups.finish_interrupted_restore();
    EXPECT_EQ(labels(), QStringList({"live"}));

    // The ordinary manager restores the same archive, which shows that neither the archive nor the
    // data folder suffered from the failed attempt.
    EXPECT_EQ(backups.restore_backup(archive).size(), 3);
    EXPECT_EQ(labels().size(), 2000);
    EXPECT_EQ(read_file(data.filePath("vault.key")), KEY_ONE);
}

// A restore cut short before its first replacement whose database then cannot be put
// in place at the start (the disk full) is given up: the start goes on with the data
// as it was and no marker holds up the next one.
TEST_F(BackupFixture, AnInterruptedRestoreThatCannotBeCompletedAtTheStartIsGivenUpBeforeAnythingIsReplaced) {
    db->connection([](DatabaseConnection& connection) {
        for (int i = 0; i < 2000; ++i)
            connection.execute("INSERT INTO hosts (vault_id, label, notes) VALUES (1, 'archived', ?)",
                               {QString(400, 'n')});
    });
    const QString archive = backups.create_backup(QDir(out_dir).filePath("b.zip"));
    db->execute("DELETE FROM hosts");
    add_host("live");
    const QDir data(data_dir);
    write_file(data.filePath("vault.key"), KEY_TWO);
    db->execute("PRAGMA wal_checkpoint(TRUNCATE)");
    db->close();
    // Ends the child before the first replacement, so the live files are still the old ones while
    // the staged files and the marker are on disk. The marker is checked next, as without it the
    // start below would have nothing to give up.
    ASSERT_EQ(restore_in_crashing_child(data_dir, archive, 0), CrashingBackupManager::CRASHED);
    ASSERT_TRUE(QFileInfo::exists(data.filePath("restore.pending")));

    EXPECT_NO_THROW(DiskFullBackupManager(data_dir).finish_interrupted_restore());
    EXPECT_EQ(labels(), QStringList({"live"}));
    // After the database has failed, the key must not be replaced either: the archive's key over
    // the old database would leave a vault with a key that is not its own.
    EXPECT_EQ(read_file(data.filePath("vault.key")), KEY_TWO);
    EXPECT_TRUE(data.entryList({".restore-*", "restore.pending*"}, QDir::Files | QDir::Hidden).isEmpty());
}

// A backup is never written over the vault's own files, by their names or through a
// link; and one that fails leaves the archive it was to replace as it was.
TEST_F(BackupFixture, ABackupNeverReplacesALiveFileAndAFailedOneLeavesTheEarlierArchive) {
    add_host("live");
    const QDir data(data_dir);
    const QString link = QDir(out_dir).filePath("linked.zip");
    // The link has a harmless name in another folder, so comparing names does not reveal it; the
    // path has to be followed to vault.key.
    ASSERT_TRUE(QFile::link(data.filePath("vault.key"), link));
    const auto before = snapshot();
    const QByteArray database_before = read_file(data.filePath("marivelt.db"));
    // sync_state.json does not exist yet but is refused all the same, and the check below makes
    // sure that the attempt did not create it.
    for (const QString& dest : {data.filePath("vault.key"), data.filePath("marivelt.db"), data.filePath("config.json"),
                                data.filePath("sync_state.json"), link}) {
        try {
            backups.create_backup(dest);
            ADD_FAILURE() << "saved over " << dest.toStdString();
        } catch (const InvalidArgumentError& error) {
            EXPECT_THAT(error.what(), ::testing::HasSubstr("cannot be saved over the vault's own file"));
        }
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(read_file(data.filePath("marivelt.db")), database_before);
    EXPECT_FALSE(QFileInfo::exists(data.filePath("sync_state.json")));
    EXPECT_EQ(labels(), QStringList({"live"}));

    const QString earlier = QDir(out_dir).filePath("weekly.zip");
    const QString made = backups.create_backup(earlier);
    const QByteArray earlier_bytes = read_file(made);
    db->connection([](DatabaseConnection& connection) {
        for (int i = 0; i < 500; ++i)
            connection.execute("INSERT INTO hosts (vault_id, label, notes) VALUES (1, 'more', ?)", {QString(400, 'n')});
    });
    {
        const auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        rlimit small = previous;
        // No file may grow beyond the earlier archive. The 500 added rows bring over 200,000 bytes
        // to the database copy, so the new backup runs into the limit.
        small.rlim_cur = static_cast<rlim_t>(earlier_bytes.size());
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // EXPECT and not ASSERT: leaving the test here would keep the limit in force for the tests
        // that follow.
        EXPECT_ANY_THROW(backups.create_backup(earlier));
        ::setrlimit(RLIMIT_FSIZE, &previous);
        ::signal(SIGXFSZ, previous_handler);
    }
    EXPECT_EQ(read_file(earlier), earlier_bytes);
    // Hidden files are listed as well, so a temporary left by the failed backup would show up
    // beside the two expected names.
    EXPECT_EQ(QDir(out_dir).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList({"linked.zip", "weekly.zip"}));
    EXPECT_TRUE(BackupManager::is_valid_backup(earlier));
}
