#pragma once

#include <QString>

namespace marivelt {

// The SHA-256 (64 lower-case hex digits) of a database's content as SQLite reads it:
// every page as the file holds it once its write-ahead log is copied in, so a
// checkpoint leaves it unchanged and any committed write changes it. Read through a
// read-only connection of its own and never through a descriptor opened beside
// SQLite's: with POSIX locks, closing any descriptor of the file drops every lock the
// process holds on it, and another program would then take the live log for abandoned.
// Empty when the file does not exist. Blocking, for the worker pool; raises the SQLite
// error when the file cannot be read.
QString database_sha256_hex(const QString& path);

}  // namespace marivelt
