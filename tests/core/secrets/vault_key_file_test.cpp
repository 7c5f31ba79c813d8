/*
 * Checks the vault key file at two levels: the byte layout that serialize() and parse() agree on,
 * and the way the file is replaced on disk. The layout tests build byte arrays in memory, cut or
 * alter them and compare the parsed fields. The disk tests each use a fresh temporary directory
 * and cover both ways to replace the content: write() in one step, or write_pending() followed by
 * commit_pending() or discard_pending().
 */
#include "core/secrets/vault_key_file.h"

#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace marivelt;

namespace {

// Makes the rename step fail on demand. While fail is false the call goes on to the real rename,
// so a test can first put a good file in place and then break the next replacement.
class FailingRename : public VaultKeyFile {
public:
    using VaultKeyFile::VaultKeyFile;
    bool fail = false;

protected:
    void rename_file(const QString& from, const QString& to) override {
        if (fail) throw IoError("injected rename failure");
        VaultKeyFile::rename_file(from, to);
    }
};

// Reads the file without going through VaultKeyFile. A file that cannot be opened gives an empty
// array, so a comparison with real content fails instead of throwing.
QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden files are listed too, so a leftover temporary with a leading dot would show up.
QStringList files_in(const QTemporaryDir& dir) {
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
}

}  // namespace

// Each field has its own fill letter, so one read from a wrong offset is noticed. The sizes add up
// as 5 + 16 + 2 + 120 + 16 + 2 + 140 = 301.
TEST(VaultKeyFileLayout, Version2RoundTripsAtItsOffsets) {
    const QByteArray salt(16, 'p');
    const QByteArray token(120, 't');
    const QByteArray recovery_salt(16, 'r');
    const QByteArray wrapped(140, 'w');
    const QByteArray bytes = VaultKeyFile::serialize(salt, token, recovery_salt, wrapped);
    ASSERT_EQ(bytes.size(), 301);
    EXPECT_EQ(bytes.left(5), QByteArray("QNVF\x02"));
    EXPECT_EQ(bytes.mid(5, 16), salt);
    // 0x0078 is 120, the token's length with the high byte first; 0x008c further down is 140 in
    // the same form.
    EXPECT_EQ(bytes.mid(21, 2), QByteArray::fromHex("0078"));
    EXPECT_EQ(bytes.mid(23, 120), token);
    EXPECT_EQ(bytes.mid(143, 16), recovery_salt);
    EXPECT_EQ(bytes.mid(159, 2), QByteArray::fromHex("008c"));
    EXPECT_EQ(bytes.mid(161), wrapped);

    const auto fields = VaultKeyFile::parse(bytes);
    EXPECT_EQ(fields.version, 2);
    EXPECT_EQ(fields.password_salt, salt);
    EXPECT_EQ(fields.verification_token, token);
    EXPECT_EQ(fields.recovery_salt, recovery_salt);
    EXPECT_EQ(fields.wrapped_key, wrapped);
}

// In version 1 the first 16 bytes are the salt and the rest is the token. Five bytes of magic with
// version 3 and eleven x make 16, so they land in the salt and "tok" is the token. Three bytes
// give a short salt and an empty token.
TEST(VaultKeyFileLayout, EverythingElseReadsAsVersion1) {
    const QByteArray v1 = QByteArray(16, 's') + QByteArray(120, 't');
    const struct {
        const char* name;
        QByteArray bytes;
        QByteArray salt;
        QByteArray token;
    } cases[] = {
        {"old layout", v1, QByteArray(16, 's'), QByteArray(120, 't')},
        {"magic with version 3", QByteArray("QNVF\x03") + QByteArray(11, 'x') + "tok",
         QByteArray("QNVF\x03") + QByteArray(11, 'x'), "tok"},
        {"shorter than a salt", "abc", "abc", ""},
        {"empty", "", "", ""},
    };
    for (const auto& c : cases) {
        const auto fields = VaultKeyFile::parse(c.bytes);
        EXPECT_EQ(fields.version, 1) << c.name;
        EXPECT_FALSE(VaultKeyFile::is_version_2(c.bytes)) << c.name;
        EXPECT_EQ(fields.password_salt, c.salt) << c.name;
        EXPECT_EQ(fields.verification_token, c.token) << c.name;
    }
}

TEST(VaultKeyFileLayout, CutVersion2FieldsStopAtTheEnd) {
    const QByteArray full =
        VaultKeyFile::serialize(QByteArray(16, 'p'), QByteArray(120, 't'), QByteArray(16, 'r'), QByteArray(140, 'w'));
    // The cuts fall at different points: 5 is right after the version byte, 22 splits the first
    // length, 143 ends the token, 160 splits the second length, and 300 lacks just the last byte,
    // which leaves 139 bytes of the wrapped key.
    for (int size : {5, 12, 22, 100, 143, 150, 160, 200, 300}) {
        const auto fields = VaultKeyFile::parse(full.left(size));
        EXPECT_EQ(fields.version, 2) << size;
        const qsizetype total = fields.password_salt.size() + fields.verification_token.size() +
                                fields.recovery_salt.size() + fields.wrapped_key.size();
        EXPECT_LE(total, size) << size;
        EXPECT_TRUE(fields.wrapped_key.size() < 140) << size;
    }
    // A length field that claims more than the file holds.
    QByteArray lying = full.left(23);
    // The new high byte turns 0x0078 into 0xff78, a claim of 65400 bytes, while just three follow;
    // parse() must give those three.
    lying[21] = '\xff';
    EXPECT_TRUE(VaultKeyFile::parse(lying + "abc").verification_token == "abc");
}

TEST(VaultKeyFileWrite, ReplacesWholeForTheOwnerOnly) {
    QTemporaryDir dir;
    VaultKeyFile file(dir.filePath("vault.key"));
    EXPECT_FALSE(file.exists());
    file.write("first");
    file.write("second");
    EXPECT_EQ(file.read(), QByteArray("second"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file.path()).constData(), &info), 0);
    // The mask drops the file type bits of st_mode and keeps the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(files_in(dir), QStringList{"vault.key"});
}

TEST(VaultKeyFileWrite, FailedRenameLeavesTheOldFileAndNoTemporary) {
    QTemporaryDir dir;
    FailingRename file(dir.filePath("vault.key"));
    file.write("old");
    // Switched on after the first write, so there is an old file to lose.
    file.fail = true;
    EXPECT_THROW(file.write("new"), IoError);
    // The pending write goes through rename_file() as well, and the listing below covers leftovers
    // of both attempts.
    EXPECT_THROW(file.write_pending("new"), IoError);
    EXPECT_EQ(file.read(), QByteArray("old"));
    EXPECT_EQ(files_in(dir), QStringList{"vault.key"});
}

TEST(VaultKeyFileWrite, PendingReplacementIsPutInPlaceOrDiscarded) {
    QTemporaryDir dir;
    VaultKeyFile file(dir.filePath("vault.key"));
    file.write("old");
    file.write_pending("new");
    EXPECT_TRUE(file.has_pending());
    // Until the commit, read() still gives the old content and the new one is seen through
    // read_pending() alone.
    EXPECT_EQ(file.read(), QByteArray("old"));
    EXPECT_EQ(file.read_pending(), QByteArray("new"));
    file.commit_pending();
    EXPECT_FALSE(file.has_pending());
    EXPECT_EQ(file.read(), QByteArray("new"));

    file.write_pending("newer");
    file.discard_pending();
    EXPECT_FALSE(file.has_pending());
    EXPECT_EQ(read_all(file.path()), QByteArray("new"));
}

TEST(VaultKeyFileRead, UnreadableFileIsAnIoError) {
    QTemporaryDir dir;
    // A directory in its place exists but cannot be read as a file.
    ASSERT_TRUE(QDir(dir.path()).mkdir("vault.key"));
    VaultKeyFile file(dir.filePath("vault.key"));
    EXPECT_TRUE(file.exists());
    // It must throw rather than return nothing, because parse() takes empty bytes for a version 1
    // file.
    EXPECT_THROW(file.read(), IoError);
}
