/*
 * Opens Qt's own file dialog in detail view on a small folder and checks that the columns after
 * the first are wide enough for their header texts and cells. The fixture applies the theme at the
 * font size given as parameter and resets the application's style sheet and font size afterwards,
 * because they are shared by the whole process. The test builds the folder, fits the columns
 * before showing the dialog, then polls the list until nothing is cut or the time runs out.
 */
#include "ui/widgets/file_dialogs.h"

#include "base/constants.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/theme_manager.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cmath>

using namespace marivelt;

namespace {

// Rebuilds the option a view hands to its delegate, so that sizeHint can be asked outside
// painting. initFrom doesn't set the font or the icon size, and a width measured without them
// would not match the list's cells.
QStyleOptionViewItem cell_option(const QTreeView& view) {
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.widget = &view;
    option.font = view.font();
    option.fontMetrics = view.fontMetrics();
    option.decorationSize = view.iconSize();
    return option;
}

class FileDialogColumns : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        Colors::apply_palette(QStringLiteral("amber"), QStringLiteral("dark"));
        ThemeManager().apply_theme(*qApp, QStringLiteral("dark"), QStringLiteral("Inter"), GetParam());
    }
    void TearDown() override {
        qApp->setStyleSheet(QString());
        InterfaceFont::set_size(0);
    }
};

// A folder with a file dated late in the year, at an afternoon hour: among the longest dates the
// list shows. Every column shows its header's text and its longest cell whole.
TEST_P(FileDialogColumns, ShowHeaderTextsAndADateUncut) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("marivelt_backup.zip")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("PK");
    file.close();
    // The file is closed and opened again before its time is set; a write flushed later would
    // replace the date with the current one. ReadWrite keeps the content, where WriteOnly alone
    // would truncate it.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2026, 12, 28), QTime(23, 59, 59)), QFileDevice::FileModificationTime));
    file.close();
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("older backups")));

    QFileDialog dialog(nullptr, QStringLiteral("Save Backup"), dir.path(), QStringLiteral("ZIP Archive (*.zip)"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    fit_file_dialog_columns(dialog);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(view, nullptr);
    // The two rows are the archive and the subfolder, which is listed although the filter names
    // only ZIP files.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) == 2; }, 30000))
        << "the folder's two entries listed";

    // The listing's cells arrive after the rows: wait until every column shows them whole.
    const auto cut = [view] {
        QStringList findings;
        QHeaderView* header = view->header();
        const QFontMetricsF header_metrics(header->font());
        // Starts at 1, so the first column, which holds the names, is not measured.
        for (int column = 1; column < header->count(); ++column) {
            const QString title = view->model()->headerData(column, Qt::Horizontal).toString();
            // The text width is rounded up and the section must be wider still: for a title of
            // 80.3 px, 81 px counts as cut and 82 px passes.
            if (header->sectionSize(column) <= std::ceil(header_metrics.horizontalAdvance(title)))
                findings << QStringLiteral("header %1 cut").arg(title);
            // The delegate's measure of each cell, its padding included.
            for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
                const QModelIndex index = view->model()->index(row, column, view->rootIndex());
                const int width = view->itemDelegate()->sizeHint(cell_option(*view), index).width();
                // Here an equal width is enough, since the delegate's measure already includes
                // padding: a cell that needs 120 px passes at 120 and is reported at 119.
                if (header->sectionSize(column) < width)
                    findings << QStringLiteral("%1 cut: %2 of %3 px")
                                    .arg(index.data().toString())
                                    .arg(header->sectionSize(column))
                                    .arg(width);
            }
        }
        return findings;
    };
    // The findings are gathered anew on each poll, and once more for the message if the wait
    // fails, so the message tells what is cut at that moment.
    EXPECT_TRUE(QTest::qWaitFor([&] { return cut().isEmpty(); }, 30000)) << cut().join(QLatin1Char('\n')).toStdString();
    dialog.close();
}

INSTANTIATE_TEST_SUITE_P(FontSizes, FileDialogColumns, ::testing::Values(13, 20));

}  // namespace
