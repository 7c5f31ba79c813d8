/*
 * Puts a local and a remote file pane side by side and turns keys, drops and selections into
 * transfers. One pane is active at a time, and it decides the source of a copy or move. Copies and
 * drops walk folders here but send no file data: each file leaves as a transfer_requested signal.
 * Moves instead transfer through the session and wait, because the source may be deleted only
 * after its copy succeeded. The coroutines keep the session by shared pointer and the widget by
 * guarded pointer, since the widget can be closed during a wait.
 */
#include "ui/sftp/dual_pane_widget.h"

#include "base/constants.h"
#include "protocols/sftp/name_bytes.h"
#include "protocols/sftp/sftp_session.h"
#include "ui/sftp/error_toast.h"
#include "ui/sftp/panes/file_browser.h"
#include "ui/sftp/panes/local_browser.h"
#include "ui/sftp/panes/local_listing.h"
#include "ui/sftp/panes/sftp_table.h"
#include "ui/sftp/sftp_texts.h"
#include "ui/sftp/transfers/transfer_clashes.h"
#include "ui/sftp/transfers/tree_walk.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "ui/widgets/toast.h"
#include "utils/async_task.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QSplitter>
#include <QVBoxLayout>

namespace marivelt {

namespace {

const Logger dual_pane_widget_log("marivelt.ui.sftp.dual_pane_widget");

// The active pane gets the accent colour on its left edge and brighter text. Both text colours go
// through readable_on, against the same background that the header uses.
QString header_style(bool active) {
    return QStringLiteral(
               "QLabel { background: %1; font-size: 11px; font-weight: 600; padding: 0 10px;"
               " border-bottom: 1px solid %2; border-left: 3px solid %3; color: %4; }")
        .arg(Colors::BG_SURFACE, Colors::BORDER, active ? Colors::ACCENT : Colors::BORDER,
             active ? readable_on(Colors::BG_SURFACE, QStringLiteral("#FFFFFF"))
                    : readable_on(Colors::BG_SURFACE, Colors::TEXT_SECONDARY));
}

// The header keeps a fixed height and the pane takes all the remaining space. Adding both to this
// layout also moves them under the new box, whatever parent they were created with.
QWidget* container(QLabel* header, QWidget* pane, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header->setFixedHeight(28);
    layout->addWidget(header);
    layout->addWidget(pane, 1);
    return box;
}

// The bar only displays the keys; eventFilter() acts on them. A key changed in one place has to be
// changed in the other.
QWidget* key_hints(QWidget* parent) {
    auto* bar = new QWidget(parent);
    bar->setFixedHeight(32);
    bar->setAttribute(Qt::WA_StyledBackground);
    ThemeFollower::set_style_sheet(bar, [] {
        return QStringLiteral("background: %1; border-top: 1px solid %2;").arg(Colors::BG_SURFACE, Colors::BORDER);
    });
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(12, 0, 12, 0);
    const std::pair<const char*, const char*> hints[] = {
        {"F2", "Rename"}, {"F5", "Copy"}, {"F6", "Move"}, {"F7", "MkDir"}, {"F8", "Delete"}};
    for (const auto& [key, word] : hints) {
        auto* cap = new QLabel(key, bar);
        ThemeFollower::set_style_sheet(cap, [] {
            return QStringLiteral(
                       "background: %1; color: %2; font-size: 11px; font-weight: bold;"
                       " padding: 2px 6px; border-radius: 3px; border: none;")
                .arg(Colors::BG_HOVER, Colors::TEXT_PRIMARY);
        });
        auto* text = new QLabel(word, bar);
        ThemeFollower::set_style_sheet(text, [] {
            return QStringLiteral("color: %1; font-size: 11px; margin-right: 16px; border: none;")
                .arg(Colors::TEXT_SECONDARY);
        });
        layout->addWidget(cap);
        layout->addWidget(text);
    }
    layout->addStretch(1);
    return bar;
}

QString local_join(const QString& folder, const QString& name) {
    return LocalListing::join(folder, name);
}

// Splits at either kind of slash, so "C:\work\a.txt" and "/work/a.txt" both give "a.txt". A path
// that ends in a slash gives an empty string, which is why folders take their name from QFileInfo
// instead.
QString last_local_part(const QString& path) {
    return path.section(QRegularExpression(QStringLiteral("[/\\\\]")), -1);
}

bool is_local_dir(const QString& path) {
    return QFileInfo(path).isDir();  // links followed
}

// Sockets, FIFOs and devices would never end as transfers; links to folders are not descended into.
bool sendable(const LocalFileEntry& entry) {
    return !entry.is_special && !LocalListing::is_folder_link(entry);
}

}  // namespace

DualPaneWidget::DualPaneWidget(std::shared_ptr<SFTPSession> session, const QString& remote_label,
                               const QString& local_start, QWidget* parent)
    : QWidget(parent), _session(std::move(session)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The local pane comes before its header, whose text is read from the pane's current path.
    _local = new LocalBrowser(local_start, this);
    _remote = new FileBrowser(_session, this);
    _local_header = new QLabel("Local: " + NameBytes::display(_local->current_path()), this);
    _remote_header = new QLabel("Remote: " + remote_label, this);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setHandleWidth(4);
    ThemeFollower::set_style_sheet(
        splitter, [] { return QStringLiteral("QSplitter::handle { background: %1; }").arg(Colors::BORDER); });
    splitter->addWidget(container(_local_header, _local, splitter));
    splitter->addWidget(container(_remote_header, _remote, splitter));
    splitter->setSizes({500, 500});
    layout->addWidget(splitter, 1);
    layout->addWidget(key_hints(this));

    connect(_local, &LocalBrowser::focused, this, [this] { set_active(QStringLiteral("local")); });
    connect(_remote, &FileBrowser::focused, this, [this] { set_active(QStringLiteral("remote")); });
    // Drops cross over: remote paths dropped on the local pane start a download, and local paths
    // dropped on the remote pane start an upload.
    connect(_local, &LocalBrowser::sftp_drop_requested, this,
            [this](const QStringList& paths) { start_task(handle_remote_drop(paths)); });
    connect(_remote, &FileBrowser::local_drop_requested, this, &DualPaneWidget::upload_local_paths);
    // A plain callable on the browser rather than a signal; it leads to the same upload path as a
    // drop.
    _remote->upload_files = [this](const QStringList& paths) { upload_local_paths(paths); };
    connect(_remote, &FileBrowser::transfer_requested, this, &DualPaneWidget::transfer_requested);
    connect(_local, &LocalBrowser::path_changed, this,
            [this](const QString& folder) { _local_header->setText("Local: " + NameBytes::display(folder)); });
    // The filter sits on the tables because the focused table receives the keys, not this widget.
    _local->table()->installEventFilter(this);
    _remote->table()->installEventFilter(this);
    // Needs both headers to exist, as it styles the two of them.
    set_active(QStringLiteral("local"));
    setFocusPolicy(Qt::StrongFocus);
}

// For callers that must wait until the listing is done. Nothing of this widget is read after the
// wait.
QCoro::Task<> DualPaneWidget::navigate_remote() {
    QPointer<FileBrowser> remote = _remote;
    QCoro::Task<> listing = remote->navigate();
    co_await listing;
}

// Starts the listing and returns at once, before the new entries are there.
void DualPaneWidget::refresh_remote() {
    start_task(_remote->navigate());
}

void DualPaneWidget::refresh_local() {
    _local->refresh();
}

// Copy and move read `_active` to choose their direction. The style functions capture the flag by
// value, so a later theme change rebuilds each header in the state it had here. Both are restyled
// together, which keeps exactly one of them highlighted.
void DualPaneWidget::set_active(const QString& pane) {
    _active = pane;
    const bool local = pane == "local";
    ThemeFollower::set_style_sheet(_local_header, [local] { return header_style(local); });
    ThemeFollower::set_style_sheet(_remote_header, [local] { return header_style(!local); });
}

// Returning true keeps a key from the table. Keys not handled here, such as the arrows, go on to
// the table as usual.
bool DualPaneWidget::eventFilter(QObject* watched, QEvent* event) {
    const bool local_table = watched == _local->table();
    if ((!local_table && watched != _remote->table()) || event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    // The table that received the key becomes the active pane before anything else happens,
    // because copy_selection() and move_selection() take no argument and rely on `_active`.
    set_active(local_table ? QStringLiteral("local") : QStringLiteral("remote"));
    const bool local = _active == "local";
    switch (static_cast<QKeyEvent*>(event)->key()) {
        // A rename needs exactly one selected entry. With none or several the key is swallowed
        // without effect.
        case Qt::Key_F2:
            if (local) {
                const QList<LocalFileEntry> selection = _local->selected_entries();
                if (selection.size() == 1) _local->rename_entry(selection.first());
            } else {
                const QList<FileEntry> selection = _remote->selected_entries();
                if (selection.size() == 1) _remote->rename_entry(selection.first());
            }
            return true;
        case Qt::Key_F5:
            copy_selection();
            return true;
        case Qt::Key_F6:
            move_selection();
            return true;
        case Qt::Key_F7:
            local ? _local->new_folder() : _remote->new_folder();
            return true;
        case Qt::Key_F8:
            local ? _local->delete_entries(_local->selected_entries())
                  : _remote->delete_entries(_remote->selected_entries());
            return true;
        // With two panes, forward and backward lead to the same place. Consuming the key keeps Qt
        // from moving the focus to some other widget.
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            set_active(local ? QStringLiteral("remote") : QStringLiteral("local"));
            (local ? static_cast<QWidget*>(_remote->table()) : _local->table())->setFocus();
            return true;
        default:
            return QWidget::eventFilter(watched, event);
    }
}

// Sorts the paths into folders, which are walked, and files. A path that does not exist still goes
// in as a file, so it is not dropped without a word.
void DualPaneWidget::upload_local_paths(const QStringList& paths) {
    QList<Outgoing> items;
    for (const QString& path : paths) {
        if (is_local_dir(path)) {
            items.append({path, QFileInfo(path).fileName(), true});
        } else if (!QFileInfo(path).isFile() && QFileInfo(path).exists()) {
            continue;  // a socket, FIFO or device would never end as a transfer
        } else {
            items.append({path, last_local_part(path), false});
        }
    }
    // The remote folder is read now, so the uploads go to the one shown at this moment even if the
    // user browses on while they are prepared.
    if (!items.isEmpty()) start_task(upload_items(items, _session->cwd(), std::make_shared<TransferClashes>(this)));
}

void DualPaneWidget::copy_selection() {
    // One object serves the whole copy, nested folders included. Shared ownership keeps it alive
    // in the coroutine after this method has returned.
    auto clashes = std::make_shared<TransferClashes>(this);
    if (_active == "local") {
        QList<Outgoing> items;
        // Uploads are filtered here, with what the local listing already knows. Downloads are
        // filtered in download_entries(), since telling a link to a folder may take a request to
        // the server.
        for (const LocalFileEntry& entry : _local->selected_entries()) {
            if (entry.is_dir || sendable(entry)) items.append({entry.path, entry.name, entry.is_dir});
        }
        if (!items.isEmpty()) start_task(upload_items(items, _session->cwd(), clashes));
        return;
    }
    const QList<FileEntry> entries = _remote->selected_entries();
    if (!entries.isEmpty()) start_task(download_entries(entries, _local->current_path(), clashes));
}

// Lists the target folder once and checks each file against those names. If that listing fails,
// the batch ends before anything is queued. Parameters are taken by value because the caller's
// variables are gone while the coroutine waits.
QCoro::Task<> DualPaneWidget::upload_items(QList<Outgoing> items, QString folder,
                                           std::shared_ptr<TransferClashes> clashes) {
    QPointer<DualPaneWidget> self = this;
    std::shared_ptr<SFTPSession> session = _session;
    QSet<QString> taken;
    try {
        QCoro::Task<QSet<QString>> names = TreeWalk::remote_names(session, folder);
        taken = co_await names;
    } catch (const std::exception& error) {
        error_toast("Upload failed: " + QString::fromUtf8(error.what()));
        co_return;
    }
    for (const Outgoing& item : items) {
        if (!self) co_return;
        // A folder gets its own remote folder and its own set of names in upload_tree(), so
        // `taken` is not used for it.
        if (item.folder) {
            QCoro::Task<> tree = self->upload_tree(item.path, folder, clashes);
            co_await tree;
            continue;
        }
        // No name means that the file is skipped. The widget is tested again after the call,
        // because the signal is emitted on it.
        const std::optional<QString> name = clashes->target_name(item.name, taken, folder);
        if (name && self) {
            emit self->transfer_requested(QStringLiteral("upload"), item.path, SftpTexts::join_remote(folder, *name));
        }
    }
}

// Works like upload_items(), but the names already in use come from the local disk, so no request
// is needed before the loop. Entries that cannot be downloaded, or whose name cannot be used
// locally, are passed over without a message.
QCoro::Task<> DualPaneWidget::download_entries(QList<FileEntry> entries, QString local_folder,
                                               std::shared_ptr<TransferClashes> clashes) {
    QPointer<DualPaneWidget> self = this;
    std::shared_ptr<SFTPSession> session = _session;
    QSet<QString> taken = TreeWalk::local_names(local_folder);
    for (const FileEntry& entry : entries) {
        if (!self) co_return;
        if (entry.is_dir) {
            QCoro::Task<> tree = self->download_tree(entry.path, local_folder, clashes);
            co_await tree;
            continue;
        }
        if (!SftpTexts::is_downloadable(entry) || !SftpTexts::is_local_name(entry.name)) continue;
        // Only links are worth the extra question. One that leads to a folder is skipped, as on
        // the upload side.
        if (entry.is_link) {
            QCoro::Task<bool> check = TreeWalk::is_folder_link(session, entry);
            if (co_await check) continue;
        }
        const std::optional<QString> name = clashes->target_name(entry.name, taken, local_folder);
        if (name && self) {
            // The local path comes before the remote one in both directions; the first argument
            // alone tells which is the source.
            emit self->transfer_requested(QStringLiteral("download"), local_join(local_folder, *name), entry.path);
        }
    }
}

// Copies one folder level and calls itself for the next. For "/home/a/photos" and the parent
// "/srv", files go to "/srv/photos", and a subfolder "raw" to "/srv/photos/raw". An error is
// reported by the level where it occurs and ends that level; the level above carries on with its
// next entry.
QCoro::Task<> DualPaneWidget::upload_tree(QString local_folder, QString remote_parent,
                                          std::shared_ptr<TransferClashes> clashes) {
    QPointer<DualPaneWidget> self = this;
    std::shared_ptr<SFTPSession> session = _session;
    const QString remote_folder = SftpTexts::join_remote(remote_parent, QFileInfo(local_folder).fileName());
    try {
        // A file that cannot go in fails in the queue.
        QCoro::Task<QSet<QString>> made = TreeWalk::make_remote_folder(session, remote_folder);
        // The remote folder is made before any of its files is announced, so a queued upload finds
        // its target. The set returned serves as the names already in use there.
        QSet<QString> taken = co_await made;
        if (!self) co_return;
        for (const LocalFileEntry& entry : LocalListing::list_dir(local_folder)) {
            if (entry.is_dir) {
                QCoro::Task<> inner = upload_tree(entry.path, remote_folder, clashes);
                co_await inner;
                // The recursive call needs a live widget, so the pointer is tested after each
                // inner walk before the loop goes on.
                if (!self) co_return;
            } else if (sendable(entry)) {
                const std::optional<QString> name = clashes->target_name(entry.name, taken, remote_folder);
                if (!name || !self) continue;
                emit self->transfer_requested(QStringLiteral("upload"), entry.path,
                                              SftpTexts::join_remote(remote_folder, *name));
            }
        }
    } catch (const std::exception& error) {
        dual_pane_widget_log.exception(error, "Recursive upload failed: %s", local_folder);
        error_toast("Upload failed in '" + QFileInfo(local_folder).fileName() +
                    "': " + QString::fromUtf8(error.what()));
    }
}

// The counterpart of upload_tree(): "/srv/logs" with the local parent "/home/a" fills
// "/home/a/logs". Each level makes its folder, lists the remote one, queues the files and descends
// into subfolders.
QCoro::Task<> DualPaneWidget::download_tree(QString remote_folder, QString local_parent,
                                            std::shared_ptr<TransferClashes> clashes) {
    QPointer<DualPaneWidget> self = this;
    std::shared_ptr<SFTPSession> session = _session;
    const QString dir_name = SftpTexts::remote_base_name(remote_folder);
    // The name comes from the server and becomes part of a local path, so it is checked before
    // anything is created. A refused name leaves out the whole subtree.
    if (!SftpTexts::is_local_name(dir_name)) co_return;
    const QString local_folder = local_join(local_parent, dir_name);
    // Read before the folder is made, so the set reflects what was there beforehand. Merging into
    // an existing folder is where it matters.
    QSet<QString> taken = TreeWalk::local_names(local_folder);
    try {
        // Has its own try block so that the message can name the local folder as the cause;
        // without that folder the remote one is not even listed.
        TreeWalk::make_local_folder(local_folder);
    } catch (const std::exception& error) {
        error_toast("Cannot create local folder '" + dir_name + "': " + QString::fromUtf8(error.what()));
        co_return;
    }
    try {
        QCoro::Task<QList<FileEntry>> listing = session->list_dir(remote_folder);
        const QList<FileEntry> entries = co_await listing;
        if (!self) co_return;
        for (const FileEntry& entry : entries) {
            if (entry.is_dir) {
                QCoro::Task<> inner = download_tree(entry.path, local_folder, clashes);
                co_await inner;
                if (!self) co_return;
            } else if (SftpTexts::is_downloadable(entry) && SftpTexts::is_local_name(entry.name)) {
                // The flag is stored first and the widget tested before acting on it, since the
                // loop may call this object again for the next entry.
                if (entry.is_link) {
                    QCoro::Task<bool> check = TreeWalk::is_folder_link(session, entry);
                    const bool folder_link = co_await check;
                    if (!self) co_return;
                    if (folder_link) continue;
                }
                const std::optional<QString> name = clashes->target_name(entry.name, taken, local_folder);
                if (!name || !self) continue;
                emit self->transfer_requested(QStringLiteral("download"), local_join(local_folder, *name), entry.path);
            }
        }
    } catch (const std::exception& error) {
        dual_pane_widget_log.exception(error, "Recursive download failed: %s", remote_folder);
        error_toast("Download failed in '" + dir_name + "': " + QString::fromUtf8(error.what()));
    }
}

// A drop delivers bare paths, so the type of each has to be asked from the server. A failed query
// ends the rest of the drop, while files already announced stay queued.
QCoro::Task<> DualPaneWidget::handle_remote_drop(QStringList remote_paths) {
    QPointer<DualPaneWidget> self = this;
    std::shared_ptr<SFTPSession> session = _session;
    auto clashes = std::make_shared<TransferClashes>(this);
    // Fixed for the whole drop, even if the local pane moves to another folder during the queries.
    const QString folder = _local->current_path();
    QSet<QString> taken = TreeWalk::local_names(folder);
    for (const QString& path : remote_paths) {
        std::optional<SftpAttributes> status;
        try {
            QCoro::Task<std::optional<SftpAttributes>> query = session->stat(path);
            status = co_await query;
        } catch (const std::exception& error) {
            error_toast("Download failed: " + QString::fromUtf8(error.what()));
            co_return;
        }
        if (!self) co_return;
        // The mask keeps the file type bits of a POSIX mode: 0100644 gives 0100000, a regular
        // file, and 0040755 gives 0040000, a directory. When the server sends no permissions the
        // type is 0, which is treated as a regular file. Other types, such as a FIFO, match
        // neither branch and are skipped.
        const quint32 type = status && status->permissions ? (*status->permissions & 0170000) : 0;
        if (type == 0040000) {
            QCoro::Task<> tree = self->download_tree(path, folder, clashes);
            co_await tree;
            if (!self) co_return;
        } else if (type == 0 || type == 0100000) {
            const QString base_name = SftpTexts::remote_base_name(path);
            if (!SftpTexts::is_local_name(base_name)) continue;
            const std::optional<QString> name = clashes->target_name(base_name, taken, folder);
            if (!name || !self) continue;
            emit self->transfer_requested(QStringLiteral("download"), local_join(folder, *name), path);
        }
    }
}

namespace {

// Called from the catch block inside each move loop, so one failed entry is reported by name and
// the others still get their turn.
void move_failed(const QString& name, const std::exception& error) {
    dual_pane_widget_log.exception(error, "Move failed: %s", name);
    error_toast("Move failed for '" + name + "': " + QString::fromUtf8(error.what()));
}

// A moved folder whose walk left entries out stays where it is.
void keep_unless_all_copied(const QStringList& not_copied) {
    // The exception is the signal to the caller: thrown between the copy and the deletion, it
    // skips the deletion and ends in move_failed(), which shows the listed names.
    if (!not_copied.isEmpty()) throw IoError(("left in place, not copied: " + not_copied.join(", ")).toStdString());
}

}  // namespace

// The selection is read before the question is asked and the same lists are passed on, so what the
// user confirmed is what gets moved, even if the selection changes meanwhile.
void DualPaneWidget::move_selection() {
    const bool upload = _active == "local";
    QStringList names;
    const QList<LocalFileEntry> local_entries = upload ? _local->selected_entries() : QList<LocalFileEntry>{};
    const QList<FileEntry> remote_entries = upload ? QList<FileEntry>{} : _remote->selected_entries();
    if (upload) {
        for (const LocalFileEntry& entry : local_entries) names << NameBytes::display(entry.name);
    } else {
        for (const FileEntry& entry : remote_entries) names << NameBytes::display(entry.name);
    }
    if (names.isEmpty()) return;
    // Five names show the first three and " (+2 more)"; up to three are shown in full with no
    // suffix.
    const QString suffix = names.size() > 3 ? QStringLiteral(" (+%1 more)").arg(names.size() - 3) : QString();
    const QString question =
        QStringLiteral("Move %1%2 to %3 and delete source?")
            .arg(names.mid(0, 3).join(", "), suffix, upload ? QStringLiteral("remote") : QStringLiteral("local"));
    // No is the default button, so pressing Enter by habit deletes nothing. Closing the box counts
    // as No too.
    if (QMessageBox::question(this, QStringLiteral("Move"), question, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    start_task(upload ? move_local(local_entries) : move_remote(remote_entries));
}

// Uploads each entry and then removes the local source. The session and the entries are held by
// the coroutine, so the loop continues even after the widget is closed; only the final refresh
// needs the widget.
QCoro::Task<> DualPaneWidget::move_local(QList<LocalFileEntry> entries) {
    QPointer<DualPaneWidget> self = this;
    std::shared_ptr<SFTPSession> session = _session;
    auto clashes = std::make_shared<TransferClashes>(this);
    QString listed;  // the folder `taken` holds the names of
    QSet<QString> taken;
    for (const LocalFileEntry& entry : entries) {
        // Applies to folders as well: special files and links to folders stay where they are.
        if (!sendable(entry)) continue;
        try {
            // Read anew for each entry, because the user can change the remote folder during an
            // upload. Later entries then go to the new folder.
            const QString folder = session->cwd();
            if (entry.is_dir) {
                QCoro::Task<QStringList> tree = TreeWalk::upload(session, entry.path, folder, clashes);
                keep_unless_all_copied(co_await tree);
            } else {
                // The names are fetched again only when the target folder has changed. Three files
                // sent to one folder cost one listing. `listed` is set after the fetch, so a
                // failed one is tried again for the next file.
                if (listed != folder) {
                    QCoro::Task<QSet<QString>> names = TreeWalk::remote_names(session, folder);
                    taken = co_await names;
                    listed = folder;
                }
                const std::optional<QString> name = clashes->target_name(entry.name, taken, folder);
                if (!name) continue;  // skipped: the source stays
                QCoro::Task<> sent = session->upload(entry.path, SftpTexts::join_remote(folder, *name));
                co_await sent;
            }
            // The only place where a source is deleted. A failed or incomplete copy has thrown
            // before this line, and a skipped file has left through `continue`.
            TreeWalk::remove_local(entry.path);
        } catch (const std::exception& error) {
            move_failed(entry.name, error);
        }
    }
    if (!self) co_return;
    QCoro::Task<> refreshed = self->refresh_both();
    co_await refreshed;
}

// Downloads each entry and then deletes it on the server. Unlike move_local(), it stops when the
// widget is gone, because the target folder is read from the local pane for each entry.
QCoro::Task<> DualPaneWidget::move_remote(QList<FileEntry> entries) {
    QPointer<DualPaneWidget> self = this;
    std::shared_ptr<SFTPSession> session = _session;
    auto clashes = std::make_shared<TransferClashes>(this);
    QString listed;
    QSet<QString> taken;
    for (const FileEntry& entry : entries) {
        if (!self) co_return;
        const QString folder = self->_local->current_path();
        try {
            if (entry.is_dir) {
                // The walk returns what it could not copy. A single such name keeps the entire
                // remote folder, including the parts that did arrive.
                QCoro::Task<QStringList> tree = TreeWalk::download(session, entry.path, folder, clashes);
                keep_unless_all_copied(co_await tree);
                QCoro::Task<> removal = session->rmdir_recursive(entry.path);
                co_await removal;
            } else if (SftpTexts::is_downloadable(entry)) {
                if (!SftpTexts::is_local_name(entry.name)) continue;
                // Here the question is put for each file, not just for entries marked as links, as
                // a deletion follows.
                QCoro::Task<bool> check = TreeWalk::is_folder_link(session, entry);
                if (co_await check) continue;  // left in place, like entries that cannot be transferred
                if (listed != folder) {
                    taken = TreeWalk::local_names(folder);
                    listed = folder;
                }
                const std::optional<QString> name = clashes->target_name(entry.name, taken, folder);
                if (!name) continue;  // skipped: the source stays
                QCoro::Task<> fetched = session->download(entry.path, local_join(folder, *name));
                co_await fetched;
                // Reached after the download has finished without an exception; until then the
                // server still has the file.
                QCoro::Task<> removal = session->remove(entry.path);
                co_await removal;
            }
        } catch (const std::exception& error) {
            move_failed(entry.name, error);
        }
    }
    // The refresh comes once, after the last entry, and also when some entries failed, as others
    // may have moved.
    if (!self) co_return;
    QCoro::Task<> refreshed = self->refresh_both();
    co_await refreshed;
}

// A move changes both sides. The local pane is refreshed by a direct call, while the remote
// listing has to be awaited.
QCoro::Task<> DualPaneWidget::refresh_both() {
    _local->refresh();
    QCoro::Task<> listing = _remote->navigate();
    co_await listing;
}

}  // namespace marivelt
