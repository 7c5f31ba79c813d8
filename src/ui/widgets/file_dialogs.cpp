#include "ui/widgets/file_dialogs.h"

#include "ui/widgets/text_width.h"

#include <QAbstractFileIconProvider>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QStyle>
#include <QTreeView>

#include <algorithm>

namespace marivelt {

namespace {

// The column of the detail list the file system model gives each kind of text.
constexpr int TYPE_COLUMN = 2;
constexpr int DATE_COLUMN = 3;

// A date whose short form is among the longest: two-digit day and month, an afternoon hour.
QString longest_date_text() {
    return QLocale::system().toString(QDateTime(QDate(2026, 12, 28), QTime(23, 59, 59)), QLocale::ShortFormat);
}

int widest_text(const QFont& font, const QStringList& texts) {
    int widest = 0;
    for (const QString& text : texts) widest = std::max(widest, text_width(font, text));
    return widest;
}

QString run(QFileDialog& dialog) {
    fit_file_dialog_columns(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

}  // namespace

void fit_file_dialog_columns(QFileDialog& dialog) {
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!view || !view->header()) return;
    QHeaderView* header = view->header();
    view->ensurePolished();
    header->ensurePolished();
    // Before the folder is listed: the header's texts and the longest texts of their kind.
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const QString folder_type =
        dialog.iconProvider() ? dialog.iconProvider()->type(QFileInfo(QDir::homePath())) : QStringLiteral("Folder");
    for (int column = 0; column < header->count(); ++column) {
        QStringList contents;
        if (column == TYPE_COLUMN) contents << folder_type;
        if (column == DATE_COLUMN) contents << longest_date_text();
        const int needed = std::max(header->sectionSizeHint(column), widest_text(view->font(), contents) + 2 * margin);
        if (header->sectionSize(column) < needed) header->resizeSection(column, needed);
    }
    // Once a folder is listed: its shown cells, as the view measures them.
    auto* model = qobject_cast<QFileSystemModel*>(view->model());
    if (!model) return;
    QObject::connect(model, &QFileSystemModel::directoryLoaded, view, [view] {
        for (int column = 1; column < view->header()->count(); ++column) {
            const int before = view->header()->sectionSize(column);
            view->resizeColumnToContents(column);
            if (view->header()->sectionSize(column) < before) view->header()->resizeSection(column, before);
        }
    });
}

QString ask_open_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
    QFileDialog dialog(parent, caption, dir, filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return run(dialog);
}

QString ask_save_file_name(QWidget* parent, const QString& caption, const QString& path, const QString& filter) {
    QFileDialog dialog(parent, caption, path, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    return run(dialog);
}

}  // namespace marivelt
