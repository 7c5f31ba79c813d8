/*
 * Shows one remote folder in a table and turns clicks, keys, menu choices and drops into work on a
 * shared SFTP session. Actions that need an answer ask it first in a plain method, then start a
 * coroutine that makes the session call and reports a failure as a toast. Making, renaming and
 * deleting end in navigate(), which lists the folder again, so the rows come from the server and
 * not from a guess at the outcome. The session's current folder is the state they share, and
 * navigate() changes it. The pane can be destroyed while a coroutine waits, so a QPointer is
 * checked before the widget is used again.
 */
#include "ui/sftp/panes/file_browser.h"

#include "protocols/sftp/name_bytes.h"
#include "protocols/sftp/sftp_error.h"
#include "protocols/sftp/sftp_session.h"
#include "ui/sftp/editor/remote_text_editor.h"
#include "ui/sftp/error_toast.h"
#include "ui/sftp/panes/chmod_dialog.h"
#include "ui/sftp/panes/pane_questions.h"
#include "ui/sftp/panes/remote_file_model.h"
#include "ui/sftp/panes/sftp_table.h"
#include "ui/sftp/panes/sftp_toolbar.h"
#include "ui/sftp/sftp_texts.h"
#include "ui/sftp/transfers/transfer_clashes.h"
#include "ui/sftp/transfers/tree_walk.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/toast.h"
#include "utils/async_task.h"
#include "utils/logger.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

namespace marivelt {

namespace {

const Logger file_browser_log("marivelt.ui.sftp.file_browser");

// The pointer form of dynamic_cast gives null for an exception of another type, so anything but an
// SftpError counts as not denied and gets the general message.
bool permission_denied(const std::exception& failure) {
    const auto* sftp = dynamic_cast<const SftpError*>(&failure);
    return sftp && sftp->is_permission_denied();
}

// Works on the text alone: "/a/b" gives "/a". For "/a" the last slash is at 0, and without a slash
// the index is -1; both give "/".
QString parent_of(const QString& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The permissions dialog is a child of the window, not of the pane, so it can still be open when
// the pane is gone; then this does nothing. The pointer is taken by value because a coroutine
// keeps its parameters in its own frame.
QCoro::Task<> refresh_if_alive(QPointer<FileBrowser> browser) {
    if (!browser) co_return;
    QCoro::Task<> listing = browser->navigate();
    co_await listing;
}

}  // namespace

FileBrowser::FileBrowser(std::shared_ptr<SFTPSession> session, QWidget* parent)
    : QWidget(parent), _session(std::move(session)) {
    open_editor = [this](const FileEntry& entry) { edit_file(entry); };
    open_permissions = [this](const FileEntry& entry) { start_task(edit_permissions(entry)); };
    upload_files = [this](const QStringList& files) {
        // Read once before the loop, so that the files of one choice all go to the same folder.
        const QString folder = _session->cwd();
        for (const QString& file : files) {
            // Splits at either kind of slash and keeps the last part: "/home/u/a.txt" and
            // "C:\docs\a.txt" both give "a.txt".
            const QString name = file.section(QRegularExpression(QStringLiteral("[/\\\\]")), -1);
            emit transfer_requested(QStringLiteral("upload"), file, SftpTexts::join_remote(folder, name));
        }
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* toolbar = new SftpToolbar(true, this);
    layout->addWidget(toolbar);
    _path_line = toolbar->path_line();
    _hidden_button = toolbar->hidden_button();
    connect(toolbar->up_button(), &QPushButton::clicked, this, [this] { start_navigate(QStringLiteral("..")); });
    connect(toolbar->refresh_button(), &QPushButton::clicked, this, [this] { start_navigate(); });
    connect(toolbar->new_folder_button(), &QPushButton::clicked, this, &FileBrowser::new_folder);
    connect(toolbar->upload_button(), &QPushButton::clicked, this, &FileBrowser::choose_uploads);
    connect(_hidden_button, &QPushButton::clicked, this, &FileBrowser::toggle_hidden);
    connect(toolbar->copy_button(), &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(_path_line->full_text()); });

    _model = new RemoteFileModel(this);
    _table = new SftpTable(this);
    _table->set_listing_model(_model);
    layout->addWidget(_table, 1);
    // Lets eventFilter() see the table's key presses before the table acts on them.
    _table->installEventFilter(this);
    connect(_table, &SftpTable::pressed, this, &FileBrowser::focused);
    connect(_table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { open_row(index.row()); });
    connect(_table, &QWidget::customContextMenuRequested, this, &FileBrowser::show_context_menu);
    _table->accepts = [](const QMimeData& data) { return data.hasUrls(); };
    // accepts lets in any URLs, and those that are not local files are dropped here. The signal is
    // sent even when none remain, so a receiver must cope with an empty list.
    _table->dropped = [this](const QMimeData& data) {
        QStringList paths;
        for (const QUrl& url : data.urls()) {
            if (url.isLocalFile()) paths << url.toLocalFile();
        }
        emit local_drop_requested(paths);
    };
    // The payload has the format that the local pane tests for in its own accepts. Null means
    // there is nothing to drag. The new object has no parent, so it belongs to whoever called.
    _table->drag_data = [this]() -> QMimeData* {
        QStringList paths;
        for (const FileEntry& entry : selected_entries()) paths << entry.path;
        if (paths.isEmpty()) return nullptr;
        auto* data = new QMimeData;
        data->setData(SftpTexts::paths_mime_type, SftpTexts::paths_payload(paths));
        return data;
    };
}

QString FileBrowser::path_line_text() const {
    return _path_line->full_text();
}

// Changes folder, lists it, and on failure goes back to where the session was. The path line is
// set last, on success and failure alike.
QCoro::Task<> FileBrowser::navigate(std::optional<QString> path) {
    QPointer<FileBrowser> self = this;
    // The coroutine's own share keeps the session alive should the pane be destroyed during a
    // wait.
    std::shared_ptr<SFTPSession> session = _session;
    // Must be taken before cd(), which moves the session's current folder.
    const QString previous = session->cwd();
    std::optional<QString> failure;
    bool denied = false;
    try {
        if (path) {
            QCoro::Task<QString> change = session->cd(*path);
            co_await change;
        }
        QCoro::Task<QList<FileEntry>> listing = session->list_dir();
        QList<FileEntry> entries = co_await listing;
        // The model is touched only once the whole listing has arrived, so a failure leaves the
        // old rows in place.
        if (self) _model->set_entries(std::move(entries));
    } catch (const std::exception& error) {
        // Only noted here and dealt with below, because C++ does not allow co_await inside a catch
        // handler.
        failure = QString::fromUtf8(error.what());
        denied = permission_denied(error);
    }
    if (failure) {
        error_toast(denied ? QStringLiteral("Permission denied: cannot access this directory")
                           : "Navigation failed: " + *failure);
        // cd() may have worked and only the listing failed, as with a folder that can be entered
        // but not read. Without going back, the old rows would stand under the new folder's path,
        // and a new folder would be made in the wrong place. A plain refresh never moved, so it
        // has nothing to undo. A failure to go back gets no second toast.
        if (path) {
            try {
                QCoro::Task<QString> back = session->cd(previous);
                co_await back;
            } catch (const std::exception&) {
            }
        }
    }
    if (self) {
        // Read back from the session instead of taken from `path`, which can be relative, like the
        // ".." of the up button, or may have been refused.
        self->_path_line->set_full_text(NameBytes::display(session->cwd()));
        self->_path_line->setToolTip(self->_path_line->full_text());
    }
}

void FileBrowser::start_navigate(std::optional<QString> path) {
    start_task(navigate(std::move(path)));
}

// Returns copies, so a menu or a running deletion can keep them while a new listing replaces the
// model's entries.
QList<FileEntry> FileBrowser::selected_entries() const {
    QList<FileEntry> entries;
    for (const int row : _table->selected_rows()) entries << _model->entry(row);
    return entries;
}

// Filters the listing already held, without asking the server again. The button names what the
// next click will do.
void FileBrowser::toggle_hidden() {
    _show_hidden = !_show_hidden;
    _hidden_button->setText(_show_hidden ? QStringLiteral("Hide Hidden") : QStringLiteral("Show Hidden"));
    _model->set_show_hidden(_show_hidden);
}

// The order of the tests matters: a folder is entered at once, a link is looked into first, and
// only then is the entry judged as a file. An entry that fits none of these is left alone.
void FileBrowser::open_row(int row) {
    if (row < 0 || row >= _model->rowCount()) return;
    const FileEntry entry = _model->entry(row);
    if (entry.is_dir) {
        start_navigate(entry.path);
    } else if (entry.is_link) {
        start_task(open_link(entry));
    } else if (SftpTexts::is_downloadable(entry) && open_editor) {
        open_editor(entry);
    }
}

// Takes the entry by value: open_row() passes a local variable that is gone once this first waits,
// and a reference to it would dangle.
QCoro::Task<> FileBrowser::open_link(FileEntry entry) {
    QPointer<FileBrowser> self = this;
    QCoro::Task<bool> check = TreeWalk::is_folder_link(_session, entry);
    const bool folder = co_await check;
    // Both branches below use the widget, which may have been destroyed during the check.
    if (!self) co_return;
    if (folder) {
        QCoro::Task<> listing = self->navigate(entry.path);
        co_await listing;
    } else if (self->open_editor) {
        self->open_editor(entry);
    }
}

void FileBrowser::choose_uploads() {
    const QStringList files = QFileDialog::getOpenFileNames(this, QStringLiteral("Upload Files"));
    // Cancelling the file dialog gives an empty list, which sends nothing.
    if (!files.isEmpty() && upload_files) upload_files(files);
}

void FileBrowser::new_folder() {
    if (const std::optional<QString> name = PaneQuestions::folder_name(this)) start_task(make_folder(*name));
}

// Passes the bare name to the session, which places it, where rename_to() builds a full path. A
// failure is reported but does not end the method: the folder is listed again either way.
QCoro::Task<> FileBrowser::make_folder(QString name) {
    QPointer<FileBrowser> self = this;
    std::shared_ptr<SFTPSession> session = _session;
    try {
        QCoro::Task<> made = session->mkdir(name);
        co_await made;
    } catch (const std::exception& error) {
        if (permission_denied(error)) {
            error_toast("Permission denied: cannot create folder '" + name + "'");
        } else {
            file_browser_log.exception(error, "Failed to create directory: %s", name);
            error_toast("Failed to create folder: " + QString::fromUtf8(error.what()));
        }
    }
    if (!self) co_return;
    QCoro::Task<> listing = self->navigate();
    co_await listing;
}

// The question shows the readable form of the name, while the old path is passed on untouched, so
// the right entry is found even if its name is not valid text. The new name is joined to the
// entry's own parent folder, not to wherever the session has moved by then.
void FileBrowser::rename_entry(const FileEntry& entry) {
    const std::optional<QString> name = PaneQuestions::new_name(this, NameBytes::display(entry.name));
    if (name) start_task(rename_to(entry.path, parent_of(entry.path), *name));
}

// Looks for the new name first, settles a clash with the user, then renames and lists again.
// Leaving early, on a refused clash or a cancelled question, changes nothing and so skips the new
// listing.
QCoro::Task<> FileBrowser::rename_to(QString old_path, QString folder, QString name) {
    QPointer<FileBrowser> self = this;
    std::shared_ptr<SFTPSession> session = _session;
    QString new_path = SftpTexts::join_remote(folder, name);
    try {
        // A server refuses a rename onto a taken name with a bare failure: ask first, as a copy does.
        QCoro::Task<bool> looking = session->exists(new_path);
        // Becomes true only when the user answers a clash by keeping the taken name.
        bool replacing = false;
        if (co_await looking) {
            // Where the session cannot rename over an existing entry, there is no use in offering
            // to replace it.
            if (!session->renames_over_existing()) {
                error_toast("Rename failed: '" + NameBytes::display(name) + "' already exists in " +
                            NameBytes::display(folder));
                co_return;
            }
            if (!self) co_return;
            // Starts with the name itself, since the server has just said it exists and the pane's
            // listing may be too old to show it. entries() is the whole listing, so names of
            // hidden entries count as taken too.
            QSet<QString> taken{name};
            for (const FileEntry& entry : self->_model->entries()) taken.insert(entry.name);
            TransferClashes clashes(self);
            const std::optional<QString> chosen = clashes.target_name(name, taken, folder);
            if (!chosen) co_return;
            // If "a.txt" is taken, answering "a.txt" means replace it, while answering "b.txt"
            // leaves this false and the rename goes to "b.txt" in the same folder.
            replacing = *chosen == name;
            new_path = SftpTexts::join_remote(folder, *chosen);
        }
        QCoro::Task<> renamed = session->rename(old_path, new_path, replacing);
        co_await renamed;
    } catch (const std::exception& error) {
        if (permission_denied(error)) {
            error_toast(QStringLiteral("Permission denied: cannot rename this item"));
        } else {
            file_browser_log.exception(error, "Rename failed: %s → %s", old_path, new_path);
            error_toast("Rename failed: " + QString::fromUtf8(error.what()));
        }
    }
    if (!self) co_return;
    QCoro::Task<> listing = self->navigate();
    co_await listing;
}

// One question covers the whole selection; the first entry only supplies a name and kind for its
// wording.
void FileBrowser::delete_entries(const QList<FileEntry>& entries) {
    if (entries.isEmpty()) return;
    if (PaneQuestions::confirm_delete(this, static_cast<int>(entries.size()), entries.first().is_dir,
                                      NameBytes::display(entries.first().name))) {
        start_task(remove_all(entries));
    }
}

// Deletes one entry after another. A failure gets its toast and the loop goes on with the rest, so
// part of the selection may be left; the single listing at the end shows what remains. The loop
// itself needs no widget and runs to its end even if the pane is closed meanwhile.
QCoro::Task<> FileBrowser::remove_all(QList<FileEntry> entries) {
    QPointer<FileBrowser> self = this;
    std::shared_ptr<SFTPSession> session = _session;
    for (const FileEntry& entry : entries) {
        try {
            QCoro::Task<> removal = entry.is_dir ? session->rmdir_recursive(entry.path) : session->remove(entry.path);
            co_await removal;
        } catch (const std::exception& error) {
            if (permission_denied(error)) {
                error_toast("Permission denied: cannot delete '" + NameBytes::display(entry.name) + "'");
            } else {
                file_browser_log.exception(error, "Delete failed: %s", entry.path);
                error_toast("Delete failed: " + QString::fromUtf8(error.what()));
            }
        }
    }
    if (!self) co_return;
    QCoro::Task<> listing = self->navigate();
    co_await listing;
}

void FileBrowser::edit_file(const FileEntry& entry) {
    auto* editor = new RemoteTextEditor(_session, entry.path, window());
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->setModal(true);
    // Lists again when the editor closes, since a save can change the size and time shown. With
    // the pane as context, Qt drops the connection if the pane goes first.
    connect(editor, &QDialog::finished, this, [this] { start_navigate(); });
    editor->show();
}

// Asks the server for the mode now, so the dialog does not start from what an older listing said.
QCoro::Task<> FileBrowser::edit_permissions(FileEntry entry) {
    QPointer<FileBrowser> self = this;
    std::shared_ptr<SFTPSession> session = _session;
    // The starting point when the reply has no permissions: octal 0644, read and write for the
    // owner and read for everybody else.
    quint32 mode = 0644;
    try {
        QCoro::Task<std::optional<SftpAttributes>> status = session->stat(entry.path);
        const std::optional<SftpAttributes> attributes = co_await status;
        if (attributes && attributes->permissions.value_or(0) != 0) mode = *attributes->permissions;
    } catch (const std::exception& error) {
        error_toast("Cannot open permissions dialog: " + QString::fromUtf8(error.what()));
        // Ends here instead of falling back to 0644: applying boxes that start from a made-up mode
        // could overwrite the real one.
        co_return;
    }
    if (!self) co_return;
    auto* dialog =
        new ChmodDialog(session, entry.path, mode, self->window(), [self] { return refresh_if_alive(self); });
    // show() returns at once and nothing here keeps the dialog, so it has to free itself on
    // closing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

// Returning true keeps a key from the table. Delete, Backspace and Enter are claimed even when
// there is nothing for them to act on; other keys, such as the arrows, go on to the table.
bool FileBrowser::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _table || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Delete: {
            const QList<FileEntry> entries = selected_entries();
            if (!entries.isEmpty()) delete_entries(entries);
            return true;
        }
        case Qt::Key_Backspace:
            start_navigate(QStringLiteral(".."));
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // As a double-click on the current row.
            if (_table->currentIndex().isValid()) open_row(_table->currentIndex().row());
            return true;
        default:
            return QWidget::eventFilter(watched, event);
    }
}

// Edit, Download, Rename and Permissions act on the row under the pointer, Delete on the whole
// selection. The actions capture copies because events still run while the menu is open, and a
// listing that finishes then replaces the model's entries.
void FileBrowser::show_context_menu(const QPoint& position) {
    const QModelIndex index = _table->indexAt(position);
    if (!index.isValid()) return;
    const FileEntry entry = _model->entry(index.row());
    const QList<FileEntry> selection = selected_entries();
    const bool several = selection.size() > 1;
    QMenu menu(this);
    if (!several && SftpTexts::is_downloadable(entry)) {
        if (open_editor) menu.addAction(QStringLiteral("Edit"), this, [this, entry] { open_editor(entry); });
        menu.addAction(QStringLiteral("Download"), this, [this, entry] {
            const QString target = QFileDialog::getSaveFileName(this, QStringLiteral("Save As"), entry.name);
            // The signal takes the local path before the remote one in both directions. An empty
            // target means the dialog was cancelled.
            if (!target.isEmpty()) emit transfer_requested(QStringLiteral("download"), target, entry.path);
        });
        menu.addSeparator();
    }
    if (!several) {
        menu.addAction(QStringLiteral("Rename"), this, [this, entry] { rename_entry(entry); });
        if (open_permissions) {
            menu.addAction(QStringLiteral("Permissions…"), this, [this, entry] { open_permissions(entry); });
        }
        menu.addSeparator();
    }
    menu.addAction(SftpTexts::delete_action_text(static_cast<int>(selection.size())), this,
                   [this, selection] { delete_entries(selection); });
    // A scroll area reports the menu position relative to its viewport, so the viewport has to map
    // it. exec() waits for the choice, which lets the menu live on the stack.
    menu.exec(_table->viewport()->mapToGlobal(position));
}

}  // namespace marivelt
