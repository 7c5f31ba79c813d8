/*
 * Checks that a second application object is refused with a StateError, and that loading fonts
 * from a directory picks files by extension, reports each one and counts only those that load. The
 * font test needs an installed font to copy and is skipped without it.
 */
#include "app/application.h"

#include "base/install_dir.h"
#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace marivelt;

// The test binary's own QApplication stands in for an earlier application object.
TEST(MariveltApplication, RefusesASecondApplicationObjectAndHasNoInstanceBefore) {
    try {
        (void)MariveltApplication::instance();
        // FAIL returns from the test and throws nothing, so the handler below cannot swallow it.
        FAIL() << "instance() without an application object";
    } catch (const StateError& error) {
        EXPECT_STREQ(error.what(), "MariveltApplication not yet created");
    }
    int argc = 1;
    char name[] = "marivelt";
    char* argv[] = {name, nullptr};
    try {
        MariveltApplication second(argc, argv);
        FAIL() << "a second application object was built";
    } catch (const StateError& error) {
        EXPECT_STREQ(error.what(), "MariveltApplication is a singleton — use instance()");
    }
}

TEST(RegisterFontFiles, TakesFontExtensionsInAnyCaseAndReportsEachFile) {
    QTemporaryDir dir;
    const QString source = QDir(install_path("resources/fonts")).filePath("JetBrainsMono-Regular.ttf");
    if (!QFile::exists(source)) GTEST_SKIP() << "fonts-jetbrains-mono is not installed";
    // The upper-case extension tests that case is ignored.
    ASSERT_TRUE(QFile::copy(source, dir.filePath("Mono.TTF")));
    QFile broken(dir.filePath("broken.otf"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a font");
    broken.close();
    QFile notes(dir.filePath("LICENSE.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();

    QStringList seen;
    int reported_total = -1;
    const int loaded = register_font_files(dir.path(), [&](int index, int total, const QString& name) {
        // The index counts from 0, so it equals the number of names seen so far.
        EXPECT_EQ(index, seen.size());
        reported_total = total;
        seen << name;
    });
    // Three files give a total of 2, as the text file is left out, and 1 loaded, as the broken
    // font is reported but fails.
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(reported_total, 2);
    // Sorting removes any dependence on directory order; upper case sorts before lower case.
    seen.sort();
    EXPECT_EQ(seen, (QStringList{"Mono.TTF", "broken.otf"}));
    // A missing directory gives 0 and no report.
    EXPECT_EQ(register_font_files(dir.filePath("missing"), [](int, int, const QString&) { FAIL(); }), 0);
}
