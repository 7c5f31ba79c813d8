#include "protocols/sftp/name_bytes.h"
#include "protocols/sftp/sftp_session.h"
#include "protocols/ssh/ssh_test_support.h"
#include "support/sftp_session_suite.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marivelt {
namespace {

using test::run_task;
using test::run_value;

TEST(NameBytes, EveryByteStringComesBackAndUndecodableBytesShow) {
    const struct {
        QByteArray bytes;
        const char* shown;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},  // valid UTF-8 stays text
        {"caf\xe9", "caf\\xE9"},         // Latin-1
        {"a\xe8", "a\\xE8"},
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // an encoded surrogate is no UTF-8
        {"\xc0\xaf", "\\xC0\\xAF"},           // overlong
        {"cut \xe2\x82", "cut \\xE2\\x82"},   // a sequence cut off
        {"\xf0\x9d\x84\x9e clef", "\xf0\x9d\x84\x9e clef"},
        {"\xff\xfe", "\\xFF\\xFE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        const QString text = NameBytes::decode(c.bytes);
        EXPECT_EQ(NameBytes::encode(text), c.bytes);
        EXPECT_EQ(NameBytes::display(text), QString::fromUtf8(c.shown));
        EXPECT_EQ(NameBytes::encode_local(NameBytes::decode_local(c.bytes)), c.bytes);
    }
    EXPECT_NE(NameBytes::decode("a\xe9"), NameBytes::decode("a\xe8"));
}

class SftpNamesTest : public test::SftpSessionSuite {
protected:
    // The names in the remote test folder, as the server holds them.
    QByteArray remote_names() { return remote("cd '" + base + "' && ls -1 | od -An -tx1 | tr -d ' \\n'"); }
    static QByteArray local_bytes(const QByteArray& path) {
        const int fd = ::open(path.constData(), O_RDONLY);
        if (fd < 0) return "<missing>";
        char buffer[256];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        return QByteArray(buffer, got < 0 ? 0 : got);
    }
    QString entry_path(const QByteArray& name_bytes) {
        for (const FileEntry& entry : run_value(session->list_dir(base))) {
            if (NameBytes::encode(entry.name) == name_bytes) return entry.path;
        }
        ADD_FAILURE() << "not listed: " << name_bytes.toHex().toStdString();
        return {};
    }
};

// Two Latin-1 names that a lossy decoding makes one, and the UTF-8 spelling of a third:
// every operation reaches exactly the file it was given.
TEST_F(SftpNamesTest, NamesThatAreNotUtf8ReachExactlyTheirOwnFile) {
    remote(QStringLiteral("cd '%1' && printf e9 > \"$(printf 'a\\351')\" && printf e8 > \"$(printf 'a\\350')\" && "
                          "printf utf8 > \"$(printf 'a\\303\\251')\"")
               .arg(base));
    const QList<FileEntry> entries = run_value(session->list_dir(base));
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(NameBytes::display(entries[0].name) + " " + NameBytes::display(entries[1].name) + " " +
                  NameBytes::display(entries[2].name),
              QString::fromUtf8("a\xc3\xa9 a\\xE8 a\\xE9"));

    const struct {
        QByteArray name;
        QByteArray content;
    } files[] = {{"a\xe9", "e9"}, {"a\xe8", "e8"}, {"a\xc3\xa9", "utf8"}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.content.toStdString());
        const QString remote_path = entry_path(file.name);
        const QString local_path = lbase + "/" + NameBytes::decode_local(file.name);
        ASSERT_EQ(run_task(session->download(remote_path, local_path)), QString());
        EXPECT_EQ(local_bytes(QFile::encodeName(lbase) + "/" + file.name), file.content);
        EXPECT_EQ(run_value(session->read_file(remote_path)), file.content);
    }

    ASSERT_EQ(run_task(session->rename(entry_path("a\xe9"), base + "/renamed")), QString());
    ASSERT_EQ(run_task(session->remove(entry_path("a\xe8"))), QString());
    EXPECT_EQ(run_value(session->read_file(base + "/renamed")), "e9");
    EXPECT_EQ(remote_names(), QByteArray("a\xc3\xa9\nrenamed\n").toHex());
}

// A local Latin-1 name goes up under its own bytes and its folder walks to the end.
TEST_F(SftpNamesTest, LocalNameThatIsNotUtf8UploadsUnderItsOwnBytes) {
    const QByteArray raw = QFile::encodeName(lbase) + "/l\xe9";
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "latin", 5), 5);
    ::close(fd);
    const QString name = NameBytes::decode_local("l\xe9");
    ASSERT_EQ(run_task(session->upload(lbase + "/" + name, base + "/" + name)), QString());
    EXPECT_EQ(remote_names(), QByteArray("l\xe9\n").toHex());
    ASSERT_EQ(run_task(session->rmdir_recursive(base)), QString());
    EXPECT_FALSE(run_value(session->stat(base)).has_value());
}

// The temporary of a replacement adds 15 bytes to the name; names of up to 255 bytes still go both ways.
TEST_F(SftpNamesTest, NamesUpTo255BytesUploadDownloadAndSave) {
    for (const qsizetype length : {240, 241, 255}) {
        SCOPED_TRACE(length);
        // Two-byte characters after one ASCII letter when odd, so that the cut falls inside a character.
        QString name = QString(length / 2, QChar(0x017C));
        if (length % 2) name.prepend('x');
        ASSERT_EQ(name.toUtf8().size(), length);
        const QString remote_path = base + "/" + name;
        const QString local_path = lbase + "/" + name;
        ASSERT_EQ(run_task(session->write_file(remote_path, "one")), QString());
        ASSERT_EQ(run_task(session->write_file(remote_path, "two")), QString());  // a replacement
        ASSERT_EQ(run_task(session->download(remote_path, local_path)), QString());
        ASSERT_EQ(run_task(session->download(remote_path, local_path)), QString());
        EXPECT_EQ(local_bytes(QFile::encodeName(local_path)), "two");
        ASSERT_EQ(run_task(session->upload(local_path, remote_path)), QString());
        EXPECT_EQ(run_value(session->read_file(remote_path)), "two");
        ASSERT_EQ(run_task(session->remove(remote_path)), QString());
    }
    EXPECT_EQ(remote_names(), QByteArray());
}

}  // namespace
}  // namespace marivelt
