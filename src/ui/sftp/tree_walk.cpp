/*
 * Copies whole folders between the disk and the server by recursive coroutines that await each
 * file before starting the next. Files keep their own names at the target, and no check is made
 * here for names already taken. Entries left out are gathered in one list shared by all levels,
 * which upload and download return at the end. An error from a listing or a transfer ends the
 * walk; only a failed mkdir and a failed stat of a link are absorbed.
 */
#include "ui/sftp/tree_walk.h"

#include "protocols/ssh/sftp_session.h"
#include "ui/sftp/local_listing.h"
#include "ui/sftp/sftp_texts.h"
#include "utils/errors.h"

#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace marivelt {

namespace {

// The arguments are copies, since they must live as long as the suspended coroutine. The list is a
// shared pointer, so every level appends to the same one.
QCoro::Task<> upload_into(std::shared_ptr<SFTPSession> session, QString local_folder, QString remote_parent,
                          std::shared_ptr<QStringList> not_copied) {
    // The folder itself is recreated under remote_parent, not just its contents: "/home/docs" sent
    // into "/srv" goes to "/srv/docs".
    const QString remote_folder = SftpTexts::join_remote(remote_parent, QFileInfo(local_folder).fileName());
    try {
        QCoro::Task<> made = session->mkdir(remote_folder);
        co_await made;
    } catch (const std::exception&) {
        // It may exist already; a file that cannot go in fails the move below.
    }
    for (const LocalFileEntry& entry : LocalListing::list_dir(local_folder)) {
        if (entry.is_dir) {
            QCoro::Task<> inner = upload_into(session, entry.path, remote_folder, not_copied);
            co_await inner;
        } else if (LocalListing::is_folder_link(entry)) {
            // Going into the link could lead outside the tree or round in a loop, so it is only
            // reported.
            not_copied->append(entry.path);
        } else if (!entry.is_special) {
            QCoro::Task<> sent = session->upload(entry.path, SftpTexts::join_remote(remote_folder, entry.name));
            co_await sent;
        }
    }
}

QCoro::Task<> download_into(std::shared_ptr<SFTPSession> session, QString remote_folder, QString local_parent,
                            std::shared_ptr<QStringList> not_copied) {
    const QString dir_name = SftpTexts::remote_base_name(remote_folder);
    // Checked before the name is joined to a local path. A refused folder is reported once, with
    // everything in it left alone.
    if (!SftpTexts::is_local_name(dir_name)) {
        not_copied->append(remote_folder);
        co_return;
    }
    const QString local_folder = LocalListing::join(local_parent, dir_name);
    // Must come before the downloads, which write into this folder; a failure throws and ends the
    // walk.
    TreeWalk::make_local_folder(local_folder);
    QCoro::Task<QList<FileEntry>> listing = session->list_dir(remote_folder);
    const QList<FileEntry> entries = co_await listing;
    for (const FileEntry& entry : entries) {
        if (entry.is_dir) {
            QCoro::Task<> inner = download_into(session, entry.path, local_folder, not_copied);
            co_await inner;
            continue;
        }
        // Passed over without a report, unlike the entries refused below.
        if (!SftpTexts::is_downloadable(entry)) continue;
        bool folder_link = false;
        // The listing tells that an entry is a link but not what it leads to, so the target is
        // asked for.
        if (entry.is_link) {
            QCoro::Task<bool> check = TreeWalk::is_folder_link(session, entry);
            folder_link = co_await check;
        }
        if (folder_link || !SftpTexts::is_local_name(entry.name)) {
            not_copied->append(entry.path);
            continue;
        }
        QCoro::Task<> fetched = session->download(entry.path, LocalListing::join(local_folder, entry.name));
        co_await fetched;
    }
}

}  // namespace

// Answers false whenever the target is unknown: stat failed, gave nothing, or gave no permissions.
// The entry is then treated as a file.
QCoro::Task<bool> TreeWalk::is_folder_link(std::shared_ptr<SFTPSession> session, FileEntry entry) {
    if (!entry.is_link) co_return false;
    std::optional<SftpAttributes> target;
    try {
        QCoro::Task<std::optional<SftpAttributes>> query = session->stat(entry.path);  // follows the link
        target = co_await query;
    } catch (const std::exception&) {
        co_return false;  // sent as a file, its transfer tells what is wrong with it
    }
    // Compares the whole type field, not a single bit: 0040755 masks to 0040000 and is a folder,
    // 0120777 masks to 0120000 and is not.
    co_return target && target->permissions && (*target->permissions & 0170000) == 0040000;
}

QCoro::Task<QStringList> TreeWalk::upload(std::shared_ptr<SFTPSession> session, QString local_folder,
                                          QString remote_parent) {
    auto not_copied = std::make_shared<QStringList>();
    QCoro::Task<> walk = upload_into(std::move(session), std::move(local_folder), std::move(remote_parent), not_copied);
    co_await walk;
    // The walk has ended, so the list is complete; an exception would have left before this line.
    co_return *not_copied;
}

QCoro::Task<QStringList> TreeWalk::download(std::shared_ptr<SFTPSession> session, QString remote_folder,
                                            QString local_parent) {
    auto not_copied = std::make_shared<QStringList>();
    QCoro::Task<> walk =
        download_into(std::move(session), std::move(remote_folder), std::move(local_parent), not_copied);
    co_await walk;
    co_return *not_copied;
}

void TreeWalk::make_local_folder(const QString& folder) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(folder.toStdString()), error);
    // Creation may report an error though the folder is present; only a folder that is really
    // missing, or a file in its place, throws.
    if (error && !QFileInfo(folder).isDir()) throw IoError(error.message());
}

// A path that does not exist counts as removed, since remove_all sets no error for it. After an
// error, part of the tree may already be gone.
void TreeWalk::remove_local(const QString& path) {
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(path.toStdString()), error);
    if (error) throw IoError(error.message());
}

}  // namespace marivelt
