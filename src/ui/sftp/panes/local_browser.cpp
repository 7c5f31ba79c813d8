/*
 * Shows one folder of this computer in a table and carries out opening, making, renaming and
 * deleting directly, without coroutines. _current is the folder everything works from: navigate()
 * sets it, and refresh() lists it again after a change. Paths are turned into bytes before each
 * system call, so names that are not valid text can be handled too. Drags to and from the remote
 * pane pass as local file URLs one way and as a list of remote paths the other.
 */
#include "ui/sftp/panes/local_browser.h"

#include "protocols/sftp/name_bytes.h"
#include "ui/sftp/error_toast.h"
#include "ui/sftp/panes/local_file_model.h"
#include "ui/sftp/panes/local_listing.h"
#include "ui/sftp/panes/pane_questions.h"
#include "ui/sftp/panes/sftp_table.h"
#include "ui/sftp/panes/sftp_toolbar.h"
#include "ui/sftp/sftp_texts.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/toast.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace marivelt {

namespace {

// lstat looks at a link itself, so a link whose target is missing still counts as existing. A
// check that follows links would call that name free.
bool exists_without_following(const QString& path) {
    struct stat status {};
    return ::lstat(NameBytes::encode_local(path).constData(), &status) == 0;
}

}  // namespace

LocalBrowser::LocalBrowser(const QString& start_folder, QWidget* parent)
    : QWidget(parent), _current(start_folder.isEmpty() ? QDir::homePath() : start_folder) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* toolbar = new SftpToolbar(false, this);
    layout->addWidget(toolbar);
    _path_line = toolbar->path_line();
    _hidden_button = toolbar->hidden_button();
    connect(toolbar->up_button(), &QPushButton::clicked, this, &LocalBrowser::go_up);
    connect(toolbar->refresh_button(), &QPushButton::clicked, this, &LocalBrowser::refresh);
    connect(toolbar->new_folder_button(), &QPushButton::clicked, this, &LocalBrowser::new_folder);
    connect(_hidden_button, &QPushButton::clicked, this, &LocalBrowser::toggle_hidden);
    connect(toolbar->copy_button(), &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(_current); });

    _model = new LocalFileModel(this);
    _table = new SftpTable(this);
    _table->set_listing_model(_model);
    layout->addWidget(_table, 1);
    _table->installEventFilter(this);
    connect(_table, &SftpTable::pressed, this, &LocalBrowser::focused);
    connect(_table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { open_row(index.row()); });
    connect(_table, &QWidget::customContextMenuRequested, this, &LocalBrowser::show_context_menu);
    // Takes only the format that the remote pane's drags carry, so this pane's own file URLs are
    // not accepted back.
    _table->accepts = [](const QMimeData& data) { return data.hasFormat(SftpTexts::paths_mime_type); };
    _table->dropped = [this](const QMimeData& data) {
        const QStringList paths = SftpTexts::parse_paths_payload(data.data(SftpTexts::paths_mime_type));
        if (!paths.isEmpty()) emit sftp_drop_requested(paths);
    };
    _table->drag_data = [this]() -> QMimeData* {
        QList<QUrl> urls;
        for (const LocalFileEntry& entry : selected_entries()) urls << QUrl::fromLocalFile(entry.path);
        if (urls.isEmpty()) return nullptr;
        auto* data = new QMimeData;
        data->setUrls(urls);
        return data;
    };
    // Comes last because it fills the path line and the model made above. Nobody outside can be
    // connected to path_changed yet, so a creator has to ask for the first folder.
    navigate(_current);
}

void LocalBrowser::navigate(const QString& folder) {
    // Resolves links, so going up from a link leads to the parent of its target: "/home/u/link" to
    // "/srv/data" goes up to "/srv". Qt gives an empty result for a path it cannot find, and then
    // the folder stays as it was given.
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    _current = resolved.isEmpty() ? folder : resolved;
    _path_line->set_full_text(NameBytes::display(_current));
    _path_line->setToolTip(_path_line->full_text());
    _model->set_entries(LocalListing::list_dir(_current));
    emit path_changed(_current);
}

void LocalBrowser::refresh() {
    // Unlike navigate(), this leaves the path alone, sends no signal, and has the table do the
    // refill so that it can keep its place.
    _table->refill_keeping_place([this] { _model->set_entries(LocalListing::list_dir(_current)); });
}

void LocalBrowser::go_up() {
    // By text: a folder whose name is not valid UTF-8 means nothing to QDir.
    if (_current == "/" || !_current.startsWith('/')) return;
    // "/a/b/" loses its last slash, then everything from the remaining last slash on, which leaves
    // "/a". For "/a" nothing is left, and that means the root.
    QString parent = _current;
    while (parent.size() > 1 && parent.endsWith('/')) parent.chop(1);
    parent = parent.left(parent.lastIndexOf('/'));
    navigate(parent.isEmpty() ? QStringLiteral("/") : parent);
}

void LocalBrowser::toggle_hidden() {
    _show_hidden = !_show_hidden;
    _hidden_button->setText(_show_hidden ? QStringLiteral("Hide Hidden") : QStringLiteral("Show Hidden"));
    _model->set_show_hidden(_show_hidden);
}

QList<LocalFileEntry> LocalBrowser::selected_entries() const {
    QList<LocalFileEntry> entries;
    for (const int row : _table->selected_rows()) entries << _model->entry(row);
    return entries;
}

// Only entries that show as folders open; a file does nothing here.
void LocalBrowser::open_row(int row) {
    if (row < 0 || row >= _model->rowCount()) return;
    const LocalFileEntry entry = _model->entry(row);
    if (entry.shows_as_folder()) navigate(entry.path);
}

void LocalBrowser::new_folder() {
    const std::optional<QString> name = PaneQuestions::folder_name(this);
    if (!name) return;
    std::error_code error;
    // With an error_code the call does not throw. A folder that already exists is no error, so it
    // passes without a toast.
    std::filesystem::create_directories(
        std::filesystem::path(NameBytes::encode_local(LocalListing::join(_current, *name)).toStdString()), error);
    if (error) error_toast("Cannot create folder: " + QString::fromStdString(error.message()));
    refresh();
}

void LocalBrowser::rename_entry(const LocalFileEntry& entry) {
    const std::optional<QString> name = PaneQuestions::new_name(this, NameBytes::display(entry.name));
    if (!name) return;
    const QString target = LocalListing::join(_current, *name);
    // A plain rename would silently replace an existing file.
    if (exists_without_following(target)) {
        // No system call has failed at this point, so errno says nothing useful and the text is
        // made from EEXIST directly. Nothing changed, so there is no refresh.
        error_toast("Rename failed: " + QString::fromUtf8(std::strerror(EEXIST)) + ": '" + NameBytes::display(target) +
                    "'");
        return;
    }
    if (::rename(NameBytes::encode_local(entry.path).constData(), NameBytes::encode_local(target).constData()) != 0) {
        error_toast("Rename failed: " + QString::fromUtf8(std::strerror(errno)));
    }
    refresh();
}

// Asks once for the whole selection, then deletes entry by entry; a failure is reported and the
// rest still go. The refresh at the end shows what is left.
void LocalBrowser::delete_entries(const QList<LocalFileEntry>& entries) {
    if (entries.isEmpty()) return;
    if (!PaneQuestions::confirm_delete(this, static_cast<int>(entries.size()), entries.first().is_dir,
                                       NameBytes::display(entries.first().name))) {
        return;
    }
    for (const LocalFileEntry& entry : entries) {
        std::error_code error;
        // remove_all does not follow links: a link goes, its target stays.
        const std::uintmax_t removed = std::filesystem::remove_all(
            std::filesystem::path(NameBytes::encode_local(entry.path).toStdString()), error);
        const QString name = NameBytes::display(entry.name);
        // Tested before the count, because on an error remove_all returns the largest possible
        // number instead of a count. Zero without an error means the path was not there.
        if (error) {
            error_toast("Cannot delete '" + name + "': " + QString::fromStdString(error.message()));
        } else if (removed == 0) {
            error_toast("Cannot delete '" + name + "': it no longer exists");
        }
    }
    refresh();
}

// Claims its keys even when there is nothing to act on, so the table never handles them itself;
// other keys pass on to it.
bool LocalBrowser::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _table && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Backspace) {
            go_up();
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (_table->currentIndex().isValid()) open_row(_table->currentIndex().row());
            return true;
        }
        if (key == Qt::Key_Delete) {
            const QList<LocalFileEntry> entries = selected_entries();
            if (!entries.isEmpty()) delete_entries(entries);
            return true;
        }
        if (key == Qt::Key_F2) {
            const QList<LocalFileEntry> entries = selected_entries();
            // F2 needs exactly one selected entry, since a new name can only be given to one.
            if (entries.size() == 1) rename_entry(entries.first());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Rename acts on the row under the pointer, Delete on the selection. Both capture copies, so they
// do not depend on the model's listing staying the same while the menu is open.
void LocalBrowser::show_context_menu(const QPoint& position) {
    const QModelIndex index = _table->indexAt(position);
    if (!index.isValid()) return;
    const LocalFileEntry entry = _model->entry(index.row());
    const QList<LocalFileEntry> selection = selected_entries();
    QMenu menu(this);
    if (selection.size() <= 1) {
        menu.addAction(QStringLiteral("Rename"), this, [this, entry] { rename_entry(entry); });
        menu.addSeparator();
    }
    menu.addAction(SftpTexts::delete_action_text(static_cast<int>(selection.size())), this,
                   [this, selection] { delete_entries(selection); });
    menu.exec(_table->viewport()->mapToGlobal(position));
}

}  // namespace marivelt
