/*
 * Each call appends one field and returns the writer, so a payload is written as a chain in the
 * order the packet needs; nothing checks that order.
 */
#pragma once

#include "protocols/sftp/name_bytes.h"
#include "protocols/sftp/sftp_packet_codes.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>

namespace marivelt {

// Builds the payload of an SFTP request field by field, in network byte order.
class SftpMessageWriter {
public:
    SftpMessageWriter& u8(quint8 value) {
        _data.append(char(value));
        return *this;
    }
    SftpMessageWriter& u32(quint32 value) {
        char bytes[4];
        qToBigEndian(value, bytes);
        _data.append(bytes, 4);
        return *this;
    }
    SftpMessageWriter& u64(quint64 value) {
        char bytes[8];
        qToBigEndian(value, bytes);
        _data.append(bytes, 8);
        return *this;
    }
    // The prefix counts bytes, not characters: "abc" becomes 00 00 00 03 61 62 63, and an empty
    // value just four zero bytes.
    SftpMessageWriter& string(const QByteArray& value) {
        u32(static_cast<quint32>(value.size()));
        _data.append(value);
        return *this;
    }
    SftpMessageWriter& path(const QString& value) { return string(NameBytes::encode(value)); }
    SftpMessageWriter& permissions(quint32 mode) { return u32(ATTR_PERMISSIONS).u32(mode); }
    // A flags word of 0, which says that no attribute fields follow.
    SftpMessageWriter& no_attributes() { return u32(0); }
    // The reference lives only as long as the writer; from a temporary chain, use it within the
    // same expression or copy it.
    const QByteArray& bytes() const { return _data; }

private:
    QByteArray _data;
};

}  // namespace marivelt
