#pragma once

#include "base/config.h"
#include "utils/json_reader.h"

#include <QByteArray>
#include <QtGlobal>

namespace marivelt {

// Bounds for the update manifest, a small file from outside: its size is checked while
// the body arrives, its nesting when it is parsed.
class ManifestReader {
public:
    static constexpr qint64 MAX_BYTES = 1024 * 1024;
    // The manifest's own shape is three levels deep (root, downloads, package entry).
    static constexpr int MAX_DEPTH = json_reader::MANIFEST_DEPTH;

    // Parses a body of at most MAX_BYTES. Raises InvalidArgumentError "manifest too large" for
    // a longer body and "manifest nested too deeply" past MAX_DEPTH levels, and JsonReadError
    // for text that is no JSON. Safe on any thread.
    static Json parse(const QByteArray& body);
};

}  // namespace marivelt
