#pragma once

#include <QByteArray>
#include <QString>

namespace marivelt {

// The whole content of a file, read into one block. Blocking: callers on the GUI thread
// run it on the worker pool. Throws IoError when the file cannot be read.
//
// A block of many megabytes (a downloaded payload) is asked of the system in large
// pages where it allows them: faulting in a fresh 20 MB block page by page costs as much
// as reading it.
QByteArray read_whole_file(const QString& path);

}  // namespace marivelt
