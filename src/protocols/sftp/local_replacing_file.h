#pragma once

#include <QByteArray>
#include <QString>

namespace marivelt {

class LocalReplacements;

// A local file written through a temporary next to it and moved over it on commit(), so
// a failed or cancelled download leaves the file that was there. A link is followed to
// the file it names. Only a replacement is synced to disk before the move: a new file
// has no old contents to lose, and a sync per file would make a tree of small files slow.
// For the same reason a replacement can join a batch, which syncs and moves it later.
class LocalReplacingFile {
public:
    // Throws LocalFileError.
    explicit LocalReplacingFile(const QString& target);
    // Removes the temporary unless commit() succeeded.
    ~LocalReplacingFile();

    LocalReplacingFile(const LocalReplacingFile&) = delete;
    LocalReplacingFile& operator=(const LocalReplacingFile&) = delete;

    void write(const QByteArray& data);
    // With a batch, a replacement is closed and handed to it instead of being synced and moved now.
    void commit(LocalReplacements* batch = nullptr);

private:
    QString _target;
    QString _temporary;
    int _fd = -1;
    bool _replacing = false;
    unsigned _mode = 0;
    bool _committed = false;
};

}  // namespace marivelt
