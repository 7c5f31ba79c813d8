/*
 * Reads, checks and replaces the vault key file, its pending successor and the record of earlier
 * keys. parse and serialize convert between bytes and fields, and is_well_formed combines them to
 * recognise a complete file. All three files are written through write_atomically: a temporary
 * file beside the target, flushed and then renamed over it. A pending file is written the same way
 * and takes the main file's place only in commit_pending.
 */
#include "core/secrets/vault_key_file.h"

#include "utils/crypto.h"
#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstring>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace marivelt {

namespace {

constexpr int MAGIC_SIZE = 5;
// Compared with a strict greater-than, so a record of exactly 65536 bytes is still read.
constexpr qint64 EARLIER_KEYS_LIMIT = 64 * 1024;

// High byte first: 0x01 0x2C gives 300. The casts keep bytes from 0x80 up from turning negative
// where char is signed. The caller must make sure that both bytes exist.
int read_u16(const QByteArray& bytes, qsizetype offset) {
    return (static_cast<unsigned char>(bytes[offset]) << 8) | static_cast<unsigned char>(bytes[offset + 1]);
}

// Keeps only the low 16 bits, so serialize rejects longer fields beforehand.
void append_u16(QByteArray& bytes, qsizetype value) {
    bytes.append(static_cast<char>((value >> 8) & 0xFF));
    bytes.append(static_cast<char>(value & 0xFF));
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw IoError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    }
    QByteArray bytes = file.readAll();
    // readAll returns whatever it got before a failure, so without this check a cut file would
    // pass as the whole one.
    if (file.error() != QFileDevice::NoError) {
        throw IoError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    }
    return bytes;
}

// Makes a finished rename durable, since the directory entry is flushed separately from the file's
// data. It is best effort: failures are ignored, because the new file is already in place by then.
void sync_directory(const QString& directory) {
#ifndef _WIN32
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    (void)directory;
#endif
}

}  // namespace

VaultKeyFile::Fields VaultKeyFile::parse(const QByteArray& bytes) {
    Fields fields;
    // The version 1 layout has no marker, so it is the fallback for anything else, including short
    // or empty input. left and mid shorten instead of failing.
    if (!is_version_2(bytes)) {
        fields.version = 1;
        fields.password_salt = bytes.left(SALT_SIZE);
        fields.verification_token = bytes.mid(SALT_SIZE);
        return fields;
    }
    fields.version = 2;
    qsizetype offset = MAGIC_SIZE;
    // A two-byte length and the bytes it counts; false when even the length is missing.
    const auto read_field = [&](QByteArray& field) {
        if (offset + 2 > bytes.size()) return false;
        const int length = read_u16(bytes, offset);
        offset += 2;
        field = bytes.mid(offset, length);
        // Advances by the stated length even if fewer bytes were there, so a cut token puts the
        // offset past the end and parsing stops below. With 16-byte salts and a 100-byte token,
        // the token starts at 23, the recovery salt at 123 and the wrapped key at 141.
        offset += length;
        return true;
    };
    fields.password_salt = bytes.mid(offset, SALT_SIZE);
    offset += SALT_SIZE;
    if (!read_field(fields.verification_token)) return fields;
    if (offset >= bytes.size()) return fields;
    fields.recovery_salt = bytes.mid(offset, SALT_SIZE);
    offset += SALT_SIZE;
    // The result needs no check: a missing length just leaves wrapped_key empty.
    read_field(fields.wrapped_key);
    return fields;
}

bool VaultKeyFile::is_version_2(const QByteArray& bytes) {
    // The size test must come first, as it keeps memcmp and the fifth byte within the buffer.
    return bytes.size() >= MAGIC_SIZE && std::memcmp(bytes.constData(), MAGIC, 4) == 0 && bytes[4] == VERSION_2;
}

bool VaultKeyFile::is_well_formed(const QByteArray& bytes) {
    const Fields fields = parse(bytes);
    if (fields.version == 1) return bytes.size() > SALT_SIZE && looks_like_token(fields.verification_token);
    // Serialising the parsed fields again gives the same bytes only when nothing was cut short or left over.
    return fields.password_salt.size() == SALT_SIZE && fields.recovery_salt.size() == SALT_SIZE &&
           looks_like_token(fields.verification_token) && looks_like_token(fields.wrapped_key) &&
           serialize(fields.password_salt, fields.verification_token, fields.recovery_salt, fields.wrapped_key) ==
               bytes;
}

QByteArray VaultKeyFile::serialize(const QByteArray& password_salt, const QByteArray& verification_token,
                                   const QByteArray& recovery_salt, const QByteArray& wrapped_key) {
    // A length of 65536 would be written as 0 and make the file unreadable, so oversized fields
    // are refused before any byte is built.
    if (password_salt.size() != SALT_SIZE || recovery_salt.size() != SALT_SIZE || verification_token.size() > 0xFFFF ||
        wrapped_key.size() > 0xFFFF) {
        throw InvalidArgumentError("Vault key fields out of range");
    }
    QByteArray bytes;
    bytes.append(MAGIC, 4);
    bytes.append(VERSION_2);
    bytes.append(password_salt);
    append_u16(bytes, verification_token.size());
    bytes.append(verification_token);
    bytes.append(recovery_salt);
    append_u16(bytes, wrapped_key.size());
    bytes.append(wrapped_key);
    return bytes;
}

VaultKeyFile::VaultKeyFile(QString path) : _path(std::move(path)) {}

VaultKeyFile::~VaultKeyFile() = default;

bool VaultKeyFile::exists() const {
    return QFileInfo::exists(_path);
}

QByteArray VaultKeyFile::read() const {
    return read_file(_path);
}

void VaultKeyFile::write(const QByteArray& bytes) {
    write_atomically(_path, bytes);
}

QString VaultKeyFile::pending_path() const {
    return _path + QStringLiteral(".new");
}

bool VaultKeyFile::has_pending() const {
    return QFileInfo::exists(pending_path());
}

QByteArray VaultKeyFile::read_pending() const {
    return read_file(pending_path());
}

void VaultKeyFile::write_pending(const QByteArray& bytes) {
    write_atomically(pending_path(), bytes);
}

// A failed rename throws before the directory sync and leaves the pending file for another
// attempt.
void VaultKeyFile::commit_pending() {
    rename_file(pending_path(), _path);
    sync_directory(QFileInfo(_path).absolutePath());
}

void VaultKeyFile::discard_pending() noexcept {
    QFile::remove(pending_path());
}

QString VaultKeyFile::earlier_keys_path() const {
    return _path + QStringLiteral(".earlier");
}

QByteArray VaultKeyFile::read_earlier_keys() const {
    const QFileInfo info(earlier_keys_path());
    // Not ours when larger: a record of a few keys is a few kilobytes.
    if (!info.exists() || info.size() > EARLIER_KEYS_LIMIT) return {};
    // An unreadable record counts as none, so callers cannot tell the two apart.
    try {
        return read_file(info.filePath());
    } catch (const IoError&) {
        return {};
    }
}

void VaultKeyFile::write_earlier_keys(const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        discard_earlier_keys();
        return;
    }
    write_atomically(earlier_keys_path(), bytes);
}

void VaultKeyFile::discard_earlier_keys() noexcept {
    QFile::remove(earlier_keys_path());
}

// The error_code form keeps filesystem errors from escaping as another exception type; callers see
// IoError. Building the paths from UTF-16 avoids the narrow system encoding on Windows.
void VaultKeyFile::rename_file(const QString& from, const QString& to) {
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()), std::filesystem::path(to.toStdU16String()),
                            error);
    if (error) {
        throw IoError(QStringLiteral("Cannot replace %1: %2").arg(to, QString::fromStdString(error.message())));
    }
}

void VaultKeyFile::write_atomically(const QString& target, const QByteArray& bytes) {
    const QFileInfo info(target);
    // The result is not checked; if the directory is still missing, opening the temporary file
    // fails and raises IoError.
    QDir().mkpath(info.absolutePath());
    // QTemporaryFile creates the file for its owner only (0600).
    QTemporaryFile temporary(info.absoluteFilePath() + QStringLiteral(".XXXXXX"));
    // The file has to outlive this object under its new name, so each failure path after open
    // removes it explicitly.
    temporary.setAutoRemove(false);
    if (!temporary.open()) {
        throw IoError(QStringLiteral("Cannot write %1: %2").arg(target, temporary.errorString()));
    }
    const QString temporary_path = temporary.fileName();
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    bool written = temporary.write(bytes) == bytes.size() && temporary.flush();
#ifndef _WIN32
    written = written && ::fsync(temporary.handle()) == 0;
#endif
    // Taken before close, which resets the error text.
    const QString error_text = temporary.errorString();
    temporary.close();
    if (!written) {
        QFile::remove(temporary_path);
        throw IoError(QStringLiteral("Cannot write %1: %2").arg(target, error_text));
    }
    QFile::setPermissions(temporary_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    try {
        rename_file(temporary_path, target);
    } catch (...) {
        QFile::remove(temporary_path);
        throw;
    }
    sync_directory(info.absolutePath());
}

}  // namespace marivelt
