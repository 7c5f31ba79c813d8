/*
 * Copies whole folders between the disk and the server, depth first, one entry after another. The
 * public upload and download make one shared list, hand it to the recursive upload_into or
 * download_into, and return what the walk left out. Each folder is made before its entries are
 * copied, and the file names already in it go to TransferClashes, which picks the name to write
 * under. A failed transfer is not caught, so it ends the whole walk and the list is not returned.
 */
#include "ui/sftp/transfers/tree_walk.h"

#include "protocols/sftp/name_bytes.h"
#include "protocols/sftp/sftp_session.h"
#include "ui/sftp/panes/local_listing.h"
#include "ui/sftp/sftp_texts.h"
#include "ui/sftp/transfers/transfer_clashes.h"
#include "utils/errors.h"

#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace marivelt {

namespace {

// Parameters are taken by value because a coroutine keeps its own copies while it is suspended;
// references could outlive what they refer to.
QCoro::Task<> upload_into(std::shared_ptr<SFTPSession> session, QString local_folder, QString remote_parent,
                          std::shared_ptr<TransferClashes> clashes, std::shared_ptr<QStringList> not_copied) {
    // The path must not end in a slash, as QFileInfo::fileName() would then be empty.
    const QString remote_folder = SftpTexts::join_remote(remote_parent, QFileInfo(local_folder).fileName());
    // A file that cannot go in fails the move below.
    QCoro::Task<QSet<QString>> made = TreeWalk::make_remote_folder(session, remote_folder);
    // Empty for a folder just created, otherwise the names of the files already in it.
    QSet<QString> taken = co_await made;
    for (const LocalFileEntry& entry : LocalListing::list_dir(local_folder)) {
        if (entry.is_dir) {
            QCoro::Task<> inner = upload_into(session, entry.path, remote_folder, clashes, not_copied);
            co_await inner;
        } else if (LocalListing::is_folder_link(entry)) {
            // Reported, so that the caller knows the source still holds something the copy lacks.
            // Special entries match no branch and are passed over without a report.
            not_copied->append(entry.path);
        } else if (!entry.is_special) {
            const std::optional<QString> name = clashes->target_name(entry.name, taken, remote_folder);
            if (!name) {
                not_copied->append(entry.path);
                continue;
            }
            QCoro::Task<> sent = session->upload(entry.path, SftpTexts::join_remote(remote_folder, *name));
            co_await sent;
        }
    }
}

QCoro::Task<> download_into(std::shared_ptr<SFTPSession> session, QString remote_folder, QString local_parent,
                            std::shared_ptr<TransferClashes> clashes, std::shared_ptr<QStringList> not_copied) {
    const QString dir_name = SftpTexts::remote_base_name(remote_folder);
    // The name comes from the server and is about to become part of a local path. When it cannot
    // be a local name, the folder is reported as one entry and nothing below it is visited.
    if (!SftpTexts::is_local_name(dir_name)) {
        not_copied->append(remote_folder);
        co_return;
    }
    const QString local_folder = LocalListing::join(local_parent, dir_name);
    QSet<QString> taken = TreeWalk::local_names(local_folder);
    TreeWalk::make_local_folder(local_folder);
    QCoro::Task<QList<FileEntry>> listing = session->list_dir(remote_folder);
    const QList<FileEntry> entries = co_await listing;
    for (const FileEntry& entry : entries) {
        if (entry.is_dir) {
            QCoro::Task<> inner = download_into(session, entry.path, local_folder, clashes, not_copied);
            co_await inner;
            continue;
        }
        if (!SftpTexts::is_downloadable(entry)) continue;
        bool folder_link = false;
        // Only links cost the extra question to the server; a plain entry's type is known from the
        // listing.
        if (entry.is_link) {
            QCoro::Task<bool> check = TreeWalk::is_folder_link(session, entry);
            folder_link = co_await check;
        }
        if (folder_link || !SftpTexts::is_local_name(entry.name)) {
            not_copied->append(entry.path);
            continue;
        }
        // The answer may differ from the entry's own name, so the download below must use it. No
        // answer means the file is skipped, and it is then reported.
        const std::optional<QString> name = clashes->target_name(entry.name, taken, local_folder);
        if (!name) {
            not_copied->append(entry.path);
            continue;
        }
        QCoro::Task<> fetched = session->download(entry.path, LocalListing::join(local_folder, *name));
        co_await fetched;
    }
}

}  // namespace

// Any failure of mkdir is taken as "may exist already", and the listing that follows decides: if
// it fails too, its exception reaches the caller. The flag is needed because C++ does not allow
// co_await inside a catch block.
QCoro::Task<QSet<QString>> TreeWalk::make_remote_folder(std::shared_ptr<SFTPSession> session, QString folder) {
    bool made = true;
    try {
        QCoro::Task<> making = session->mkdir(folder);
        co_await making;
    } catch (const std::exception&) {
        made = false;
    }
    if (made) co_return QSet<QString>{};
    // An existing folder may hold names that clash.
    QCoro::Task<QSet<QString>> names = remote_names(session, folder);
    co_return co_await names;
}

QCoro::Task<bool> TreeWalk::is_folder_link(std::shared_ptr<SFTPSession> session, FileEntry entry) {
    if (!entry.is_link) co_return false;
    std::optional<SftpAttributes> target;
    try {
        QCoro::Task<std::optional<SftpAttributes>> query = session->stat(entry.path);  // follows the link
        target = co_await query;
    } catch (const std::exception&) {
        co_return false;  // sent as a file, its transfer tells what is wrong with it
    }
    // The mask keeps the file type bits of the mode: 0040755 gives 0040000, a folder, while
    // 0100644 gives 0100000, a plain file. Testing the one bit would not do, as a block device
    // (0060000) has it as well. A reply without permissions counts as no folder.
    co_return target && target->permissions && (*target->permissions & 0170000) == 0040000;
}

QCoro::Task<QStringList> TreeWalk::upload(std::shared_ptr<SFTPSession> session, QString local_folder,
                                          QString remote_parent, std::shared_ptr<TransferClashes> clashes) {
    // Shared by all levels of the walk. It is passed on as a copy of the pointer, not moved,
    // because it is read here once the walk is over.
    auto not_copied = std::make_shared<QStringList>();
    QCoro::Task<> walk = upload_into(std::move(session), std::move(local_folder), std::move(remote_parent),
                                     std::move(clashes), not_copied);
    co_await walk;
    co_return *not_copied;
}

QCoro::Task<QStringList> TreeWalk::download(std::shared_ptr<SFTPSession> session, QString remote_folder,
                                            QString local_parent, std::shared_ptr<TransferClashes> clashes) {
    auto not_copied = std::make_shared<QStringList>();
    QCoro::Task<> walk = download_into(std::move(session), std::move(remote_folder), std::move(local_parent),
                                       std::move(clashes), not_copied);
    co_await walk;
    co_return *not_copied;
}

// Folders are left out, but links of any kind are kept unless the listing marks them as folders.
QCoro::Task<QSet<QString>> TreeWalk::remote_names(std::shared_ptr<SFTPSession> session, QString folder) {
    QCoro::Task<QList<FileEntry>> listing = session->list_dir(folder);
    QSet<QString> names;
    for (const FileEntry& entry : co_await listing) {
        if (!entry.is_dir) names.insert(entry.name);
    }
    co_return names;
}

QSet<QString> TreeWalk::local_names(const QString& folder) {
    QSet<QString> names;
    for (const LocalFileEntry& entry : LocalListing::list_dir(folder)) {
        if (!entry.is_dir) names.insert(entry.name);
    }
    return names;
}

void TreeWalk::make_local_folder(const QString& folder) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(NameBytes::encode_local(folder).toStdString()), error);
    // An error is overlooked when the folder is there after all, since that is all the caller
    // needs.
    if (error && !QFileInfo(folder).isDir()) throw IoError(error.message());
}

// Removing something that does not exist is an error here: remove_all reports it only by a count
// of 0. The error code is checked first because the count means nothing after a failure.
void TreeWalk::remove_local(const QString& path) {
    std::error_code error;
    const std::uintmax_t removed =
        std::filesystem::remove_all(std::filesystem::path(NameBytes::encode_local(path).toStdString()), error);
    if (error) throw IoError(error.message());
    if (removed == 0)
        throw IoError("nothing was removed: '" + NameBytes::display(path).toStdString() + "' does not exist");
}

}  // namespace marivelt
