/*
 * Splits the old mode over two payloads: 0104755 gives 0755 before the data and 04755 after it,
 * the file type bits being masked out of both.
 */
#include "protocols/sftp/sftp_kept_attributes.h"

#include "protocols/sftp/sftp_message_writer.h"
#include "protocols/sftp/sftp_packet_codes.h"

namespace marivelt {

std::optional<QByteArray> SftpKeptAttributes::before_data(const QByteArray& handle, const SftpAttributes& existing) {
    if (!existing.permissions && !existing.uid) return std::nullopt;
    SftpMessageWriter attributes;
    // The flags word announces which fields follow, and they must follow in this order: uid and
    // gid under one flag, then the mode.
    attributes.string(handle).u32((existing.uid ? quint32(ATTR_UIDGID) : 0u) |
                                  (existing.permissions ? quint32(ATTR_PERMISSIONS) : 0u));
    if (existing.uid) attributes.u32(*existing.uid).u32(existing.gid.value_or(0));
    if (existing.permissions) attributes.u32(*existing.permissions & 0777);
    return attributes.bytes();
}

std::optional<QByteArray> SftpKeptAttributes::after_data(const QByteArray& handle, const SftpAttributes& existing) {
    // An absent mode counts as 0 and returns here, so the dereference below has a value.
    if ((existing.permissions.value_or(0) & 07000) == 0) return std::nullopt;
    return SftpMessageWriter().string(handle).permissions(*existing.permissions & 07777).bytes();
}

}  // namespace marivelt
