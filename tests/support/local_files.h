#pragma once

// Whole-file reads and writes of local test files.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace marivelt::test {

inline bool write_local(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

inline QByteArray read_local(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace marivelt::test
