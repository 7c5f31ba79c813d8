/*
 * Gives the request code and the reply parsing one set of protocol numbers; they are fixed by the
 * protocol and must not be renumbered.
 */
#pragma once

#include <QtGlobal>

namespace marivelt {

// SFTP version 3 packet types, open flags and attribute flags, as numbered on the wire.
enum SftpPacketType : quint8 {
    FXP_INIT = 1,
    FXP_VERSION = 2,
    FXP_OPEN = 3,
    FXP_CLOSE = 4,
    FXP_READ = 5,
    FXP_WRITE = 6,
    FXP_LSTAT = 7,
    FXP_FSTAT = 8,
    FXP_SETSTAT = 9,
    FXP_FSETSTAT = 10,
    FXP_OPENDIR = 11,
    FXP_READDIR = 12,
    FXP_REMOVE = 13,
    FXP_MKDIR = 14,
    FXP_RMDIR = 15,
    FXP_REALPATH = 16,
    FXP_STAT = 17,
    FXP_RENAME = 18,
    FXP_STATUS = 101,
    FXP_HANDLE = 102,
    FXP_DATA = 103,
    FXP_NAME = 104,
    FXP_ATTRS = 105,
    FXP_EXTENDED = 200,
};
// Separate bits, combined with | into the flags word of an OPEN.
enum SftpOpenFlag : quint32 { FXF_READ = 1, FXF_WRITE = 2, FXF_CREAT = 8, FXF_TRUNC = 0x10, FXF_EXCL = 0x20 };
enum SftpAttributeFlag : quint32 {
    ATTR_SIZE = 1,
    ATTR_UIDGID = 2,
    ATTR_PERMISSIONS = 4,
    ATTR_ACMODTIME = 8,
    // The top bit of the word, which fits because the underlying type is unsigned.
    ATTR_EXTENDED = 0x80000000
};

}  // namespace marivelt
