/*
 * Checks the settings store against real files in a temporary directory: how defaults, the
 * settings file and the caller's fallback combine, and what saving writes back. Most tests put a
 * settings file in place, build a ConfigManager over it, and compare what it returns or leaves on
 * disk. Because the file is read at construction, it has to be written before the manager is
 * built, except where reload is the subject. The rest cover damaged files, directory permissions,
 * number ranges and failing or stopped saves.
 */
#include "base/config.h"

#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace marivelt;

namespace {

// WriteOnly truncates, so earlier content is gone, and the file is flushed and closed when the
// function returns, ready for the next reader. A failed ASSERT leaves only this helper; the
// calling test goes on.
void write_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Uses EXPECT because a fatal ASSERT cannot stand in a function that returns a value; when the
// open fails the caller gets empty bytes.
QByteArray read_file(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// The defaults lie beside the data directory, not in it. SetUp writes only the defaults, so a test
// that wants its own settings file must create the data directory first.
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
    // The defaults are written on one line while save indents by four spaces, so equal bytes mean
    // the file was copied and not parsed and written again.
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
    // The file wins, then the defaults, then the caller's fallback. A null section counts as
    // absent, so font_size comes from the defaults as 13; a string section replaces the whole
    // default object, so the lookup finds nothing and returns the fallback, 12. Zero, false and
    // the empty string are real values and are returned as they are.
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
        // Each row starts from an empty directory, so nothing the previous manager left there can
        // affect the next one.
        QDir(data_dir()).removeRecursively();
        QDir().mkpath(data_dir());
        write_file(QDir(data_dir()).filePath("config.json"), c.file);
        ConfigManager config(data_dir(), defaults_path());
        EXPECT_EQ(config.get(c.key, c.fallback), c.expected) << c.file << " " << c.key;
    }
}

TEST_F(ConfigFixture, SaveWritesMergedSettingsInOrderWithNonAscii) {
    QDir().mkpath(data_dir());
    // Overrides one default and adds a key that the defaults lack, to show where each lands in the
    // saved file.
    write_file(QDir(data_dir()).filePath("config.json"), R"({"terminal": {"font_size": 15}, "zeta": "ż"})");
    ConfigManager config(data_dir(), defaults_path());
    config.set("sync.provider", "OneDrive");
    config.save();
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
    // Keys keep their order: the defaults first, then those only the file has, then those set at
    // run time, so "zeta" stands before "sync". The overridden font_size keeps its place, the
    // letter ż is written as its two UTF-8 bytes and not as an escape, and no newline ends the
    // file.
    EXPECT_EQ(read_file(config.config_path()), expected);
}

TEST_F(ConfigFixture, SetReplacesNonObjectOnTheWay) {
    ConfigManager config(data_dir(), defaults_path());
    config.set("sync", "text");
    // The path runs through a string, which set replaces with an object; the old text is lost. A
    // read is different: it does not pass through a string and gives the fallback.
    config.set("sync.provider", "OneDrive");
    EXPECT_EQ(config.get("sync"), Json({{"provider", "OneDrive"}}));
}

TEST_F(ConfigFixture, MalformedFileIsKeptAsideAndNotOverwritten) {
    QDir().mkpath(data_dir());
    // An array that is never closed, so parsing fails. The manager must start on the defaults and
    // still keep these bytes for the user.
    write_file(QDir(data_dir()).filePath("config.json"), "[1, 2");
    ConfigManager config(data_dir(), defaults_path());
    EXPECT_EQ(config.get("terminal.font_size", 12), 13);
    // Saving after the failed read is the risky moment: it writes a new config.json, and the
    // damaged text must survive under its other name.
    config.save();
    const QStringList aside = QDir(data_dir()).entryList({"config.json.bad-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(config.kept_aside_path(), QDir(data_dir()).filePath(aside.first()));
    EXPECT_EQ(read_file(QDir(data_dir()).filePath(aside.first())), "[1, 2");
}

TEST_F(ConfigFixture, ASettingsFileNestedTooDeepIsSetAsideAtStartAndNotTakenAtReload) {
    QDir().mkpath(data_dir());
    const QString path = QDir(data_dir()).filePath("config.json");
    // The brackets balance, so the text is refused for its 60000 levels and not for its syntax.
    const QByteArray deep = "{\"general\": " + QByteArray(60000, '[') + QByteArray(60000, ']') + "}";
    write_file(path, deep);
    ConfigManager config(data_dir(), defaults_path());
    EXPECT_EQ(config.get("terminal.font_size", 12), 13);
    ASSERT_FALSE(config.kept_aside_path().isEmpty());
    EXPECT_EQ(read_file(config.kept_aside_path()), deep);

    // 15 differs from the default of 13, so the last check can tell settings kept through the
    // refused reload from settings fallen back to the defaults.
    config.set("terminal.font_size", 15);
    config.save();
    write_file(path, deep);
    EXPECT_FALSE(config.reload());
    EXPECT_EQ(config.get("terminal.font_size", 12), 15);
}

TEST_F(ConfigFixture, DataDirectoryIsCreatedOwnerOnlyWithItsParents) {
    const QString nested = dir.filePath("a/b/marivelt");
    ConfigManager config(nested, defaults_path());
    const QFile::Permissions perms = QFile::permissions(nested);
    // testFlags asks for all three owner rights at once, while the mask below fails on even one
    // right for group or others.
    EXPECT_TRUE(perms.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_FALSE(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                          QFile::WriteOther | QFile::ExeOther));
}

TEST_F(ConfigFixture, AnExistingDataDirectoryOpenToOthersIsMadeOwnerOnly) {
    ASSERT_TRUE(QDir().mkpath(data_dir()));
    // Qt gives owner, user, group and other one hex digit each, so 0x7755 is mode 755 and the
    // expected 0x7700 is mode 700. The mask 0x7777 keeps just these digits for the comparison.
    ASSERT_TRUE(QFile::setPermissions(data_dir(), QFile::Permissions(0x7755)));
    ConfigManager config(data_dir(), defaults_path());
    EXPECT_EQ(QFile::permissions(data_dir()) & QFile::Permissions(0x7777), QFile::Permissions(0x7700));
}

// A hand-edited or synchronised file may hold any number; an int setting holds it to its range.
TEST_F(ConfigFixture, NumbersOutsideTheRangeOfAnIntAreHeldToIt) {
    ASSERT_TRUE(QDir().mkpath(data_dir()));
    write_file(QDir(data_dir()).filePath("config.json"),
               R"({"general": {"huge": 1e300, "tiny": -1e300, "wide": 18446744073709551615,
                   "negative": -9223372036854775808, "past": 2147483648, "fraction": -7.9, "text": "9"}})");
    ConfigManager config(data_dir(), defaults_path());
    struct Case {
        const char* key;
        int expected;
    };
    // Values are clamped, not wrapped: 2147483648 is one above the largest int and would turn
    // negative in a plain narrowing, and 18446744073709551615, the largest unsigned 64-bit number,
    // would become -1. Fractions are cut toward zero, so -7.9 gives -7 and not -8. A string is not
    // converted, even when it holds digits: "9" yields the caller's 5.
    const Case cases[] = {
        {"general.huge", std::numeric_limits<int>::max()},
        {"general.tiny", std::numeric_limits<int>::min()},
        {"general.wide", std::numeric_limits<int>::max()},
        {"general.negative", std::numeric_limits<int>::min()},
        {"general.past", std::numeric_limits<int>::max()},
        {"general.fraction", -7},
        {"general.text", 5},
    };
    for (const Case& c : cases) EXPECT_EQ(config.get_int(c.key, 5), c.expected) << c.key;
}

TEST(ShippedDefaults, HoldTheDefaultsTheirReadersUse) {
    QTemporaryDir dir;
    ConfigManager config(dir.filePath("data"));  // the installation's default_config.json
    // A default changed in the shipped file has to be changed here too. "None" is a string, not a
    // null.
    const std::pair<const char*, Json> expected[] = {
        {"appearance.theme", "auto"},
        {"appearance.palette", "amber"},
        {"appearance.ui_font", "Inter"},
        {"appearance.ui_font_size", 13},
        {"appearance.opacity", 100},
        {"clipboard.enabled", true},
        {"clipboard.text_size_limit_kb", 500},
        {"clipboard.image_size_limit_mb", 25},
        {"clipboard.vnc_paste_delay_ms", 5},
        {"general.confirm_close_app", true},
        {"general.confirm_close_tab", true},
        {"general.close_to_tray", false},
        {"keybindings", Json::object()},
        {"monitoring.enabled", true},
        {"ssh.connection_timeout", 15},
        {"ssh.terminal_type", "xterm-256color"},
        {"sync.provider", "None"},
        {"sync.cloud_folder", "/Marivelt"},
        {"sync.auto_sync", false},
        {"sync.interval_minutes", 5},
        {"sync.sync_on_start", false},
        {"sync.sync_on_close", false},
        {"sync.conflict_strategy", "last_write_wins"},
        {"sync.proxy_enabled", false},
        {"sync.proxy_url", ""},
        {"terminal.font_family", "JetBrains Mono"},
        {"terminal.font_size", 13},
        {"terminal.cursor_style", "block"},
        {"terminal.cursor_blink", true},
        {"terminal.color_scheme", "mvtDefault"},
        {"terminal.scrollback", 10000},
        {"updates.auto_check", true},
        {"updates.check_interval_hours", 24},
    };
    // No fallback is passed, so a key missing from the shipped file comes back as null and fails
    // here instead of being hidden.
    for (const auto& [key, value] : expected) EXPECT_EQ(config.get(key), value) << key;
    // Absent on purpose: the update checker derives it from the hours and stores it.
    EXPECT_TRUE(config.get("updates.check_interval_minutes").is_null());
}

TEST(ConfigWithoutDefaults, WritesNothingUntilSaveAndUsesTheCallersDefault) {
    QTemporaryDir dir;
    ConfigManager config(dir.filePath("data"), dir.filePath("missing.json"));
    EXPECT_FALSE(QFile::exists(config.config_path()));
    EXPECT_EQ(config.get("terminal.font_size", 12), 12);
    // The 12 passed one line earlier was not remembered: without a fallback the same key is still
    // null.
    EXPECT_TRUE(config.get("terminal.font_size").is_null());
    config.set("sync.provider", "OneDrive");
    EXPECT_EQ(config.all(), Json({{"sync", {{"provider", "OneDrive"}}}}));
    config.save();
    // Only the key that was set reaches the disk; values that were merely asked for with a
    // fallback do not.
    EXPECT_EQ(read_file(config.config_path()), "{\n    \"sync\": {\n        \"provider\": \"OneDrive\"\n    }\n}");
}

TEST_F(ConfigFixture, FoldersArePlacedInTheDataDirectoryAndComeBack) {
    ConfigManager config(data_dir(), defaults_path());
    EXPECT_EQ(config.db_path(), QDir(data_dir()).filePath("marivelt.db"));
    EXPECT_EQ(config.vault_key_path(), QDir(data_dir()).filePath("vault.key"));
    // Removes the folder after the manager was built, so its presence below shows that asking for
    // the path creates it again.
    ASSERT_TRUE(QDir(config.log_dir()).removeRecursively());
    EXPECT_TRUE(QFileInfo(config.log_dir()).isDir());
    EXPECT_TRUE(QFileInfo(config.backups_dir()).isDir());
}

TEST_F(ConfigFixture, ResetRestoresTheDefaultsOnDisk) {
    ConfigManager config(data_dir(), defaults_path());
    config.set("terminal.font_size", 20);
    config.save();
    config.reset();
    EXPECT_EQ(config.get("terminal.font_size", 12), 13);
    // A second manager reads the file afresh; the check above would also pass if reset had changed
    // only the memory. Saving 20 beforehand makes sure the disk held something else.
    ConfigManager reread(data_dir(), defaults_path());
    EXPECT_EQ(reread.get("terminal.font_size", 12), 13);
}

TEST_F(ConfigFixture, FailedSaveReachesTheCallerAndKeepsTheChangeInMemory) {
    ConfigManager config(data_dir(), defaults_path());
    // A folder in place of the file: the write fails for root as well.
    ASSERT_TRUE(QFile::remove(config.config_path()));
    // mkpath makes a directory with the settings file's own name, which is why the file copied at
    // construction had to be removed first.
    ASSERT_TRUE(QDir().mkpath(config.config_path()));
    config.set("terminal.font_size", 20);
    EXPECT_THROW(config.save(), IoError);
    // The failed save does not roll the value back, so the caller can report the error and the
    // setting still applies.
    EXPECT_EQ(config.get("terminal.font_size", 12), 20);
}

TEST_F(ConfigFixture, OnceSavingStoppedASaveLeavesTheFileAlone) {
    ConfigManager config(data_dir(), defaults_path());
    config.set("terminal.font_size", 20);
    config.save();
    const QByteArray saved = read_file(config.config_path());
    // Plays the part of a backup put back while the program runs: the manager's memory still holds
    // the older settings.
    write_file(config.config_path(), "{\"restored\": true}");
    // From here save returns without writing and without an error, so a late save cannot replace
    // the restored file with what is in memory.
    config.stop_saving();
    config.set("terminal.font_size", 21);
    EXPECT_NO_THROW(config.save());
    EXPECT_EQ(read_file(config.config_path()), "{\"restored\": true}");
    // Makes sure the restored text differs from what was saved before, or the comparison above
    // would prove nothing.
    EXPECT_NE(saved, read_file(config.config_path()));
    EXPECT_EQ(config.get("terminal.font_size", 0), 21) << "the value still holds for the run";
}
