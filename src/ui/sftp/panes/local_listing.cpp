/*
 * Reads one local folder with the POSIX directory calls and turns each name into a LocalFileEntry,
 * sorted for display. For a link, list_dir takes two statuses, its own and its target's, so the
 * entry can show the target and still be known as a link. NameBytes converts between QString and
 * the bytes the system calls use, for paths on the way in and names on the way out.
 */
#include "ui/sftp/panes/local_listing.h"

#include "protocols/sftp/name_bytes.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace marivelt {

bool LocalListing::is_hidden(const QString& name) {
    return name.startsWith('.');
}

QString LocalListing::join(const QString& folder, const QString& name) {
    return folder.endsWith('/') ? folder + name : folder + "/" + name;
}

// Asks the disk again instead of reading links_to_folder, so the answer follows the target at the
// time of the call. A dangling link fails stat and gives false.
bool LocalListing::is_folder_link(const LocalFileEntry& entry) {
    struct stat target {};
    return entry.is_link && ::stat(NameBytes::encode_local(entry.path).constData(), &target) == 0 &&
           S_ISDIR(target.st_mode);
}

QList<LocalFileEntry> LocalListing::list_dir(const QString& folder) {
    const QByteArray encoded = NameBytes::encode_local(folder);
    DIR* directory = ::opendir(encoded.constData());
    if (!directory) return {};
    // Each name is resolved against this descriptor, so no full path is built for a status call.
    // It belongs to `directory` and ends with closedir.
    const int descriptor = ::dirfd(directory);
    struct Keyed {
        QString key;  // lower-cased once, not in the comparator
        LocalFileEntry entry;
    };
    std::vector<Keyed> keyed;
    while (const dirent* item = ::readdir(directory)) {
        const char* raw = item->d_name;
        if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0) continue;
        struct stat status {};
        if (::fstatat(descriptor, raw, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        LocalFileEntry entry;
        entry.name = NameBytes::decode_local(raw);  // gives `raw` back, valid UTF-8 or not
        entry.path = join(folder, entry.name);
        entry.is_dir = S_ISDIR(status.st_mode);
        entry.is_link = S_ISLNK(status.st_mode);
        // A link shows what a transfer or a double-click meets: its target. A dangling one
        // keeps its own status.
        struct stat target {};
        if (entry.is_link && ::fstatat(descriptor, raw, &target, 0) == 0) {
            status = target;
            entry.links_to_folder = S_ISDIR(target.st_mode);
        }
        entry.size = entry.shows_as_folder() ? 0 : static_cast<qint64>(status.st_size);
        if (status.st_mtime != 0) entry.modified = QDateTime::fromSecsSinceEpoch(status.st_mtime);
        entry.is_hidden = is_hidden(entry.name);
        // For a link that resolves, `status` is the target's by now, so a link to a FIFO counts as
        // special too.
        entry.is_special =
            S_ISSOCK(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode);
        QString key = entry.name.toLower();
        keyed.push_back({std::move(key), std::move(entry)});
    }
    ::closedir(directory);
    // Stable, so names that differ only in case, such as "A" and "a", keep the order readdir gave.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.entry.shows_as_folder() != b.entry.shows_as_folder()) return a.entry.shows_as_folder();
        return a.key < b.key;
    });
    QList<LocalFileEntry> entries;
    entries.reserve(static_cast<qsizetype>(keyed.size()));
    for (Keyed& item : keyed) entries.append(std::move(item.entry));
    return entries;
}

}  // namespace marivelt
