#include "ui/widgets/file_dialogs.h"

#include "ui/themes/interface_font.h"
#include "ui/widgets/screen_fit.h"
#include "ui/widgets/text_width.h"

#include <QAbstractFileIconProvider>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QStyle>
#include <QTreeView>

#include <algorithm>
#include <cmath>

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

// Grows the dialog, never shrinks it: its list as wide as its columns, and as many rows shown as
// at the base font size (the toolkit sizes the dialog the same at every font size).
void grow_to_columns(QFileDialog& dialog, QTreeView& view) {
    if (!dialog.isVisible()) return;
    const int wider = std::max(0, view.header()->length() - view.viewport()->width());
    const double rows = static_cast<double>(InterfaceFont::size()) / InterfaceFont::BASE_SIZE;
    const int taller = rows > 1.0 ? static_cast<int>(std::lround(view.height() * (rows - 1.0))) : 0;
    // Once only for the rows: a second pass would scale the grown list again.
    const bool grown = dialog.property("marivelt_rows_grown").toBool();
    dialog.setProperty("marivelt_rows_grown", true);
    const QSize wanted(dialog.width() + wider, dialog.height() + (grown ? 0 : taller));
    const QSize size = ScreenFit::bounded_window(wanted, &dialog).expandedTo(dialog.size());
    if (size != dialog.size()) dialog.resize(size);
}

// Grows the dialog once it is shown and laid out, when the sizes of its list are known.
class GrowOnShow : public QObject {
public:
    GrowOnShow(QFileDialog& dialog, QTreeView& view) : QObject(&dialog), _dialog(dialog), _view(view) {
        dialog.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            // After the show's own layout pass.
            QMetaObject::invokeMethod(
                this, [this] { grow_to_columns(_dialog, _view); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QFileDialog& _dialog;
    QTreeView& _view;
};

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
    new GrowOnShow(dialog, *view);
    // A column widened later (by the view itself, or as cells arrive) widens the dialog too.
    QObject::connect(header, &QHeaderView::sectionResized, view, [view, &dialog] {
        QMetaObject::invokeMethod(
            view, [view, &dialog] { grow_to_columns(dialog, *view); }, Qt::QueuedConnection);
    });
    // Once a folder is listed: its shown cells, as the view measures them.
    auto* model = qobject_cast<QFileSystemModel*>(view->model());
    if (!model) return;
    QObject::connect(model, &QFileSystemModel::directoryLoaded, view, [view, &dialog] {
        for (int column = 1; column < view->header()->count(); ++column) {
            const int before = view->header()->sectionSize(column);
            view->resizeColumnToContents(column);
            if (view->header()->sectionSize(column) < before) view->header()->resizeSection(column, before);
        }
        grow_to_columns(dialog, *view);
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
