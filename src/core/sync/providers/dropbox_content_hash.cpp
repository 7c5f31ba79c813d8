/*
 * Digests are gathered into one buffer, which is then hashed itself; empty input skips the loop
 * and gives the SHA-256 of nothing.
 */
#include "core/sync/providers/dropbox_content_hash.h"

#include "utils/file_digest.h"

#include <algorithm>

namespace marivelt {

QString dropbox_content_hash(const QByteArray& bytes) {
    QByteArray block_digests;
    // Each digest takes 32 bytes: 10 MiB gives 2 + 1 = 3 blocks, so 96.
    block_digests.reserve((bytes.size() / DROPBOX_HASH_BLOCK_SIZE + 1) * 32);
    for (qsizetype start = 0; start < bytes.size(); start += DROPBOX_HASH_BLOCK_SIZE) {
        const qsizetype length = std::min(DROPBOX_HASH_BLOCK_SIZE, bytes.size() - start);
        // A view of the block: no copy of megabytes.
        block_digests += sha256_bytes(QByteArray::fromRawData(bytes.constData() + start, length));
    }
    return QString::fromLatin1(sha256_bytes(block_digests).toHex());
}

}  // namespace marivelt
