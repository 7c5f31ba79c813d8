#pragma once

#include <QString>

namespace marivelt {

// The exclusive lock that keeps one running instance per data folder: a lock on the file
// "marivelt.lock" in it, held from construction until destruction and released by the
// system when the process ends in any way. The file itself stays (removing it while
// another start opens it would let two instances lock two different files).
class DataFolderLock {
public:
    static constexpr const char* FILE_NAME = "marivelt.lock";

    enum class State {
        Held,           // this instance holds the folder
        HeldElsewhere,  // another process holds it
        Unavailable,    // no lock could be taken here (see error())
    };

    // Tries once, without waiting. A missing folder is created owner-only first.
    explicit DataFolderLock(const QString& data_dir);
    ~DataFolderLock();

    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    State state() const { return _state; }
    // Why no lock could be taken; empty otherwise.
    QString error() const { return _error; }

private:
    State _state = State::Unavailable;
    QString _error;
    int _fd = -1;             // the locked file (Unix)
    void* _handle = nullptr;  // the file opened without sharing (Windows)
};

}  // namespace marivelt
