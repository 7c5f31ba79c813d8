#pragma once

#include "protocols/sftp/file_entry.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

namespace marivelt {

class SFTPSession;
class TransferClashes;

// The whole-tree transfers of a move, made at once with each file awaited, and the rule by
// which copies and moves leave links to folders alone: a link is never descended into, and
// sending one as a file could only fail. A move keeps its source when a walk reports entries
// it did not copy.
class TreeWalk {
public:
    // Whether a remote link's target is a folder; a link whose target cannot be read is not.
    static QCoro::Task<bool> is_folder_link(std::shared_ptr<SFTPSession> session, FileEntry entry);
    // Uploads a local folder into `remote_parent`. Only a failed remote folder creation is let
    // pass; returns the links to folders and the files skipped on a name clash, which it left out.
    static QCoro::Task<QStringList> upload(std::shared_ptr<SFTPSession> session, QString local_folder,
                                           QString remote_parent, std::shared_ptr<TransferClashes> clashes);
    // Downloads a remote folder into `local_parent`; returns the entries holding data that it
    // could not copy (links to folders, names that cannot be local ones, files skipped on a name
    // clash). Sockets, FIFOs and devices are skipped without being reported: they go with the folder.
    static QCoro::Task<QStringList> download(std::shared_ptr<SFTPSession> session, QString remote_folder,
                                             QString local_parent, std::shared_ptr<TransferClashes> clashes);
    // The names of the files in a folder, for telling name clashes (a file cannot replace a folder,
    // its transfer fails instead); a folder that cannot be listed throws (remote) or has none (local).
    static QCoro::Task<QSet<QString>> remote_names(std::shared_ptr<SFTPSession> session, QString folder);
    static QSet<QString> local_names(const QString& folder);
    // Creates a remote folder for a tree upload. When that fails (the folder may exist already),
    // the names of the files in it, for telling clashes; a folder that cannot be listed either throws.
    static QCoro::Task<QSet<QString>> make_remote_folder(std::shared_ptr<SFTPSession> session, QString folder);
    // Creates a local folder with its missing parents; an existing folder is reused.
    static void make_local_folder(const QString& folder);
    // Removes a local file, link or whole tree; links inside are removed, not followed.
    static void remove_local(const QString& path);
};

}  // namespace marivelt
