#pragma once

#include <QByteArray>
#include <QString>

namespace marivelt {

// A local regular file opened for an upload. Anything else (a FIFO, a device, a folder)
// is refused before it is read: opening a FIFO for reading would wait for a writer.
class LocalSourceFile {
public:
    // Throws LocalFileError.
    explicit LocalSourceFile(const QString& path);
    ~LocalSourceFile();

    LocalSourceFile(const LocalSourceFile&) = delete;
    LocalSourceFile& operator=(const LocalSourceFile&) = delete;

    qint64 size() const { return _size; }
    // Up to `length` bytes from `offset`; fewer only at the end of the file.
    QByteArray read_at(quint64 offset, quint32 length) const;

private:
    QString _path;
    int _fd = -1;
    qint64 _size = 0;
};

}  // namespace marivelt
