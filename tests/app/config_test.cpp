/*
 * Checks how ConfigManager lays a settings file over a defaults file, looks up dotted keys, saves
 * the result and deals with a malformed file. The fixture gives each test a temporary folder
 * holding a small defaults file, but does not create the data folder. A test that needs an
 * existing config.json therefore makes that folder and writes the file before it constructs the
 * ConfigManager. Saved content is compared as raw bytes read back from disk.
 */
#include "app/config.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

void write_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    // ASSERT_TRUE leaves only this helper on failure; the calling test is marked as failed but
    // goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    // EXPECT_TRUE rather than ASSERT_TRUE, which cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

struct ConfigFixture : ::testing::Test {
    QTemporaryDir dir;
    QString defaults_path() const { return dir.filePath("default_config.json"); }
    QString data_dir() const { return dir.filePath("data"); }
    void SetUp() override {
        write_file(defaults_path(), R"({"terminal": {"font_size": 13, "scrollback": 10000}, "general": {"x": 1}})");
    }
};

}  // namespace

TEST_F(ConfigFixture, FirstRunCopiesDefaultsByteForByte) {
    ConfigManager config(data_dir(), defaults_path());
    EXPECT_EQ(read_file(config.config_path()), read_file(defaults_path()));
    EXPECT_EQ(config.get("terminal.font_size", 12), 13);
}

TEST_F(ConfigFixture, LookupTable) {
    struct Case {
        const char* file;
        const char* key;
        Json fallback;
        Json expected;
    };
    // The file wins over the defaults (15 over 13), the defaults over the caller's fallback (10000
    // over 5000), and the fallback serves when neither has the key ("block"). A null section
    // counts as absent and gives 13, while a string in its place hides the default section and
    // gives the fallback 12. Zero, false and an empty string are real values and are returned as
    // they are.
    const Case cases[] = {
        {R"({"terminal": {"font_size": 15}})", "terminal.font_size", 12, 15},
        {R"({"terminal": {"font_size": 15}})", "terminal.scrollback", 5000, 10000},
        {R"({"terminal": {"font_size": 15}})", "terminal.cursor_style", "block", "block"},
        {R"({"terminal": null})", "terminal.font_size", 12, 13},
        {R"({"terminal": "x"})", "terminal.font_size", 12, 12},
        {R"({"terminal": {"font_size": 0}})", "terminal.font_size", 12, 0},
        {R"({"general": {"x": false}})", "general.x", true, false},
        {R"({"general": {"x": ""}})", "general.x", "d", ""},
    };
    for (const auto& c : cases) {
        // The rows share one fixture, so the folder left by the row before is removed first.
        QDir(data_dir()).removeRecursively();
        QDir().mkpath(data_dir());
        write_file(QDir(data_dir()).filePath("config.json"), c.file);
        ConfigManager config(data_dir(), defaults_path());
        EXPECT_EQ(config.get(c.key, c.fallback), c.expected) << c.file << " " << c.key;
    }
}

TEST_F(ConfigFixture, SaveWritesMergedSettingsInOrderWithNonAscii) {
    QDir().mkpath(data_dir());
    write_file(QDir(data_dir()).filePath("config.json"), R"({"terminal": {"font_size": 15}, "zeta": "ż"})");
    ConfigManager config(data_dir(), defaults_path());
    config.set("sync.provider", "OneDrive");
    config.save();
    // The default keys keep their places, with 15 replacing 13, then come the file's own "zeta"
    // and last the key added by set(). The letter ż is written as its two UTF-8 bytes, not as an
    // escape, and no newline follows the last brace.
    const QByteArray expected =
        "{\n"
        "    \"terminal\": {\n"
        "        \"font_size\": 15,\n"
        "        \"scrollback\": 10000\n"
        "    },\n"
        "    \"general\": {\n"
        "        \"x\": 1\n"
        "    },\n"
        "    \"zeta\": \"\xc5\xbc\",\n"
        "    \"sync\": {\n"
        "        \"provider\": \"OneDrive\"\n"
        "    }\n"
        "}";
    EXPECT_EQ(read_file(config.config_path()), expected);
}

TEST_F(ConfigFixture, SetReplacesNonObjectOnTheWay) {
    ConfigManager config(data_dir(), defaults_path());
    config.set("sync", "text");
    // A string cannot hold a "provider" key, so set() has to put an object in its place.
    config.set("sync.provider", "OneDrive");
    EXPECT_EQ(config.get("sync"), Json({{"provider", "OneDrive"}}));
}

TEST_F(ConfigFixture, MalformedFileIsKeptAsideAndNotOverwritten) {
    QDir().mkpath(data_dir());
    write_file(QDir(data_dir()).filePath("config.json"), "[1, 2");
    ConfigManager config(data_dir(), defaults_path());
    EXPECT_EQ(config.get("terminal.font_size", 12), 13);
    // Saving after the failed read must leave the user's broken text intact in the copy set aside.
    config.save();
    const QStringList aside = QDir(data_dir()).entryList({"config.json.bad-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(read_file(QDir(data_dir()).filePath(aside.first())), "[1, 2");
}

TEST_F(ConfigFixture, DataDirectoryIsCreatedOwnerOnlyWithItsParents) {
    const QString nested = dir.filePath("a/b/marivelt");
    ConfigManager config(nested, defaults_path());
    const QFile::Permissions perms = QFile::permissions(nested);
    // testFlags() needs all three owner bits to be set, while the & below is non-zero as soon as
    // one group or other bit is.
    EXPECT_TRUE(perms.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_FALSE(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                          QFile::WriteOther | QFile::ExeOther));
}
