#pragma once

#include <QString>

namespace marivelt {

// The SHA-256 of a file's content as 64 lower-case hexadecimal digits, read 1 MiB at
// a time. Blocking: callers on the GUI thread run it on the worker pool. Throws
// IoError when the file cannot be read.
QString sha256_file_hex(const QString& path);

}  // namespace marivelt
