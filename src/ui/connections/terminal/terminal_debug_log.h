#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>

namespace marivelt {

// The raw-data debug log of one terminal: every received chunk as one line of
// "<local ISO time with microseconds> b'<bytes>'". The file is private to the
// user (0600) and its name carries milliseconds and the terminal's id, so two
// terminals never share a file. Raises IoError; the widget turns the log off.
class TerminalDebugLog {
public:
    TerminalDebugLog() = default;
    ~TerminalDebugLog();

    bool is_open() const { return _file != nullptr; }
    QString path() const { return _file ? _file->fileName() : QString(); }

    void open(const QString& folder, const QString& terminal_id);
    void write_chunk(const QByteArray& chunk);
    void close();

    // The chunk as a byte-string literal: b'...' (or b"..." when it holds ' and no ").
    static QByteArray literal(const QByteArray& bytes);

private:
    std::unique_ptr<QFile> _file;
};

}  // namespace marivelt
