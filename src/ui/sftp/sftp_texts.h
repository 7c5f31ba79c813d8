#pragma once

#include "protocols/sftp/file_entry.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace marivelt {

// The texts and path rules both SFTP panes and the dual pane share.
class SftpTexts {
public:
    // The drag type of remote paths dragged from the remote pane.
    static constexpr const char* paths_mime_type = "application/x-marivelt-sftp-paths";

    // "512 B", "1.5 KB", ... "2.0 PB".
    static QString size_text(qint64 bytes);
    // Local time as "2026-12-15 23:40"; empty when absent.
    static QString time_text(const std::optional<QDateTime>& modified);
    // "Delete file 'x'?", "Delete directory 'x'?" or "Delete 3 selected items?"; the
    // first entry's kind and name speak for a single one.
    static QString delete_question(int count, bool first_is_dir, const QString& first_name);
    // The context-menu entry that deletes the selection: "Delete", or "Delete (3)" for several.
    static QString delete_action_text(int count);
    // Links, entries without a mode and regular files; not folders, sockets, FIFOs or devices.
    static bool is_downloadable(const FileEntry& entry);
    // "/" and "name" give "/name"; "/a/" and "name" give "/a/name".
    static QString join_remote(const QString& directory, const QString& name);
    // The part after the last "/" of a remote path, trailing "/" ignored.
    static QString remote_base_name(const QString& path);
    // Whether a remote name can become exactly one part of a local path.
    static bool is_local_name(const QString& name);
    // The drag payload of remote paths: a JSON list written as Python's json.dumps
    // writes it by default (", " between elements, non-ASCII as \u escapes).
    static QByteArray paths_payload(const QStringList& paths);
    // The paths of a payload; empty when it is not a list of texts.
    static QStringList parse_paths_payload(const QByteArray& payload);
};

}  // namespace marivelt
