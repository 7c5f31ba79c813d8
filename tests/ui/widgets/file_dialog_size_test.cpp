// The toolkit's file dialog as the program opens it, on a full-HD screen: at the largest interface
// font it grows with its texts. The screen is set up before the application exists, so this test
// has a main of its own.

#include "ui/widgets/file_dialogs.h"

#include "base/constants.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/screen_fit.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

// Limit for each of the two polling waits in open_at, so one opening can spend up to a minute on
// them before it gives up.
constexpr int WAIT_MS = 30000;
// The listing wait compares the row count with this number exactly, so the folder must hold these
// files and nothing else that the dialog would list.
constexpr int FILES = 40;

// The defaults double as the result of an opening that gave up early: with rows at 0, the test's
// row checks fail instead of passing on missing data.
struct Shown {
    bool settled = false;
    int rows = 0;
    int sideways = 0;
    QSize size;
};

// How many whole rows the list shows, and how far it scrolls sideways, once the folder is listed.
Shown open_at(int font_size, const QString& folder) {
    Colors::apply_palette(QStringLiteral("amber"), QStringLiteral("light"));
    ThemeManager().apply_theme(*qApp, QStringLiteral("light"), QStringLiteral("Inter"), font_size);
    QFileDialog dialog(nullptr, QStringLiteral("Select Backup File"), folder, QStringLiteral("ZIP Archive (*.zip)"));
    // The list is looked up below by the object name it has in Qt's own dialog; a native dialog
    // would have no such child.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    fit_file_dialog_columns(dialog);
    dialog.show();
    Shown shown;
    if (!QTest::qWaitForWindowExposed(&dialog)) return shown;
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!view) return shown;
    const auto listed = [&] { return view->model()->rowCount(view->rootIndex()) == FILES; };
    if (!QTest::qWaitFor(listed, WAIT_MS)) return shown;
    // The dialog grows once the listing's columns are measured: wait until it stays as it is.
    QSize last;
    const bool settled = QTest::qWaitFor(
        [&] {
            // `last` starts as an invalid size, so the first poll can't count as still. It takes
            // two polls in a row with the same size, and a list with nothing left to scroll
            // sideways.
            const bool still = dialog.size() == last && view->horizontalScrollBar()->maximum() == 0;
            last = dialog.size();
            // Runs after the size is stored, so a resize handled here shows up as a difference at
            // the next poll.
            QApplication::processEvents();
            return still;
        },
        WAIT_MS);
    const int row = view->visualRect(view->model()->index(0, 0, view->rootIndex())).height();
    // Integer division drops a row that is only partly visible: a viewport of 450 px with rows of
    // 22 px gives 20. A row height of 0, from an index without a visible rectangle, gives 0 rows.
    shown.rows = row > 0 ? view->viewport()->height() / row : 0;
    // A wait that timed out is recorded rather than returned on, so the sizes are still measured
    // and the failure messages can quote them.
    shown.settled = settled;
    shown.sideways = view->horizontalScrollBar()->maximum();
    shown.size = dialog.size();
    dialog.close();
    return shown;
}

TEST(FileDialogSize, AtTheLargestFontItShowsEveryColumnAndAsManyRowsAsAtTheDefault) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int i = 0; i < FILES; ++i) {
        // Two digits, padded with zeros, keep the names equally long, from marivelt_backup_00.zip
        // to marivelt_backup_39.zip, and the ending passes the dialog's filter.
        QFile file(dir.filePath(QStringLiteral("marivelt_backup_%1.zip").arg(i, 2, 10, QLatin1Char('0'))));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("PK");
    }
    const Shown base = open_at(13, dir.path());
    // Must stop the test: with 0 rows here, the later comparison of row counts would hold for any
    // result.
    ASSERT_GT(base.rows, 0) << "the folder is listed at the default size";
    EXPECT_TRUE(base.settled) << "the dialog keeps changing size, or scrolls sideways, at the default size";
    EXPECT_EQ(base.sideways, 0) << "at the default size every column shows";

    const Shown large = open_at(20, dir.path());
    EXPECT_EQ(large.sideways, 0) << "at 20 px the list scrolls sideways by " << large.sideways << " px in a "
                                 << large.size.width() << 'x' << large.size.height() << " dialog";
    EXPECT_GE(large.rows, base.rows) << "at 20 px the list shows " << large.rows << " rows, " << base.rows
                                     << " at 13 px";
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(large.size.width(), area.width());
    EXPECT_LE(large.size.height(), area.height());
    qApp->setStyleSheet(QString());
    InterfaceFont::set_size(0);
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screen.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(R"({"screens": [{"name": "Desk", "x": 0, "y": 0, "width": 1920, "height": 1080,
        "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    // Closing writes the buffered text to disk before the platform plugin reads it.
    file.close();
    // The platform is chosen while QApplication is constructed, so the variable has to be set
    // before that.
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.toUtf8());
    QApplication app(argc, argv);
    ScreenFit::keep_windows_on_screen(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
