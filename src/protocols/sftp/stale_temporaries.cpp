/*
 * Names the temporaries that transfers write beside their target and recognises them later, so
 * that abandoned ones can be deleted from a local folder. The name's form ties both halves
 * together: what remote_name_for() builds must match the pattern in is_temporary_name().
 * remove_local() puts each entry through the name check, the file type check and the age check,
 * and unlinks only what passes them all.
 */
#include "protocols/sftp/stale_temporaries.h"

#include "protocols/sftp/name_bytes.h"
#include "utils/logger.h"

#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marivelt {

namespace {

const Logger stale_temporaries_log("marivelt.protocols.sftp.stale_temporaries");

// A folder of a million names is not read to its end for this.
constexpr int kMostEntriesRead = 200000;

}  // namespace

QString StaleTemporaries::remote_name_for(const QString& target) {
    // "/srv/a.txt" splits into "/srv/" and "a.txt"; without a slash the index is -1, so the folder
    // is empty and mid(0) takes the whole target.
    const qsizetype slash = target.lastIndexOf('/');
    const QString directory = slash >= 0 ? target.left(slash + 1) : QString();
    // "." and ".part-xxxxxxxx" add 15 bytes; names may hold 255, so a long one is cut, by bytes.
    constexpr qsizetype longest_name = 255 - 15;
    QByteArray name = NameBytes::encode(target.mid(slash + 1));
    if (name.size() > longest_name) name.truncate(longest_name);
    // Id128 prints no braces or hyphens, so the first eight characters are the lower-case hex
    // digits the pattern asks for.
    return directory + "." + NameBytes::decode(name) + ".part-" + QUuid::createUuid().toString(QUuid::Id128).left(8);
}

bool StaleTemporaries::is_temporary_name(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^\\..+\\.part-[0-9a-f]{8}$"));
    return pattern.match(name).hasMatch();
}

bool StaleTemporaries::is_stale(const QString& name, const QDateTime& modified, const QDateTime& now) {
    // An unknown time counts as fresh. So does one exactly 900 seconds old, or one in the future,
    // whose difference is negative.
    if (!is_temporary_name(name) || !modified.isValid()) return false;
    return modified.secsTo(now) > kQuietSeconds;
}

QStringList StaleTemporaries::remove_local(const QString& folder, const QDateTime& now) {
    QStringList removed;
    const QByteArray path = NameBytes::encode_local(folder);
    const int folder_fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return removed;
    DIR* listing = ::fdopendir(folder_fd);
    // On success the listing owns the descriptor and closedir() closes it; only this failure path
    // closes it by hand.
    if (!listing) {
        ::close(folder_fd);
        return removed;
    }
    int read = 0;
    while (dirent* entry = ::readdir(listing)) {
        if (++read > kMostEntriesRead) break;
        if (entry->d_name[0] != '.') continue;
        const QString name = NameBytes::decode_local(QByteArray(entry->d_name));
        if (!is_temporary_name(name)) continue;
        struct stat status {};
        // The entry itself, never what a link names; only plain files are ours.
        if (::fstatat(folder_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            continue;
        if (!is_stale(name, QDateTime::fromSecsSinceEpoch(status.st_mtime), now)) continue;
        // Unlinks by the raw bytes readdir() gave, relative to the open folder, so neither
        // decoding nor a renamed path can redirect it.
        if (::unlinkat(folder_fd, entry->d_name, 0) == 0) {
            removed << name;
        } else {
            stale_temporaries_log.warning("Cannot remove the stale temporary %s in %s: %s", name, folder,
                                          std::strerror(errno));
        }
    }
    ::closedir(listing);
    if (!removed.isEmpty())
        stale_temporaries_log.info("Removed %d stale download temporaries in %s", static_cast<int>(removed.size()),
                                   folder);
    return removed;
}

}  // namespace marivelt
