/*
 * Moves a cursor through a reply body: each read has need() check the remaining bytes before it
 * touches them, then advances. Nothing in the body is tagged with a type, so the calls must follow
 * the layout of the packet.
 */
#include "protocols/sftp/sftp_message_reader.h"

#include "protocols/sftp/sftp_error.h"
#include "protocols/sftp/sftp_packet_codes.h"

#include <QtEndian>

namespace marivelt {

quint32 SftpMessageReader::u32() {
    need(4);
    const quint32 value = qFromBigEndian<quint32>(_data.constData() + _at);
    _at += 4;
    return value;
}

quint64 SftpMessageReader::u64() {
    need(8);
    const quint64 value = qFromBigEndian<quint64>(_data.constData() + _at);
    _at += 8;
    return value;
}

QByteArray SftpMessageReader::string() {
    const quint32 length = u32();
    need(length);
    QByteArray value = _data.mid(_at, length);
    _at += length;
    return value;
}

// Only fields whose flag is set are present in the bytes; the others stay absent in the result.
SftpAttributes SftpMessageReader::attributes() {
    SftpAttributes attributes;
    const quint32 flags = u32();
    if (flags & ATTR_SIZE) attributes.size = u64();
    if (flags & ATTR_UIDGID) {
        attributes.uid = u32();
        attributes.gid = u32();
    }
    if (flags & ATTR_PERMISSIONS) attributes.permissions = u32();
    if (flags & ATTR_ACMODTIME) {
        attributes.atime = u32();
        attributes.mtime = u32();
    }
    if (flags & ATTR_EXTENDED) {
        const quint32 count = u32();
        for (quint32 i = 0; i < count; ++i) {
            // The name and value of each extension are read only to move past them, so that a
            // following field starts at the right byte.
            string();
            string();
        }
    }
    return attributes;
}

void SftpMessageReader::need(qint64 length) const {
    // Summed in 64 bits, so a length near 4 GiB cannot wrap. With 10 bytes and the cursor at 4, a
    // length of 6 passes and 7 throws.
    if (_at + length > _data.size()) throw SftpError(SftpError::bad_message, "Malformed SFTP reply");
}

}  // namespace marivelt
