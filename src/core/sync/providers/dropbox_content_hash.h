#pragma once

#include <QByteArray>
#include <QString>

namespace marivelt {

// The length of the blocks Dropbox hashes a file's content in.
inline constexpr qsizetype DROPBOX_HASH_BLOCK_SIZE = 4 * 1024 * 1024;

// The content hash Dropbox reports for a file holding `bytes`: the SHA-256 of the
// concatenated SHA-256 digests of its 4 MiB blocks, as 64 lower-case hexadecimal digits.
// Throws IoError when OpenSSL fails.
QString dropbox_content_hash(const QByteArray& bytes);

}  // namespace marivelt
