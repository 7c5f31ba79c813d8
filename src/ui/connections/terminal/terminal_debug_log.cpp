/*
 * Writes received terminal bytes to a private log file, one timestamped line per chunk. A log must
 * be opened before write_chunk, which throws otherwise; failures to create, write or close surface
 * as IoError. Escaping keeps each chunk on a single line of printable ASCII.
 */
#include "ui/connections/terminal/terminal_debug_log.h"

#include "utils/errors.h"

#include <QDateTime>
#include <QDir>

namespace marivelt {

// Closes without checking for errors, since a destructor must not throw; call close() to learn of
// a failure.
TerminalDebugLog::~TerminalDebugLog() {
    if (_file) _file->close();
}

void TerminalDebugLog::open(const QString& folder, const QString& terminal_id) {
    // A log that is already open is kept, and the new folder and id are ignored.
    if (_file) return;
    if (!QDir().mkpath(folder)) throw IoError(("could not create " + folder).toStdString());
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = QStringLiteral("terminal-debug-%1-%2").arg(stamp, terminal_id);
        if (attempt > 0) name += QStringLiteral("-%1").arg(attempt);
        auto file = std::make_unique<QFile>(QDir(folder).filePath(name + QStringLiteral(".log")));
        // NewOnly: never append to (or follow a link to) a file that is already there.
        if (file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::NewOnly,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            _file = std::move(file);
            return;
        }
        // An existing file means the name is taken, so the next suffix is tried. If nothing is
        // there, the failure has another cause, and more names would not help.
        if (!file->exists()) throw IoError((file->fileName() + ": " + file->errorString()).toStdString());
    }
    throw IoError(("no free debug log name in " + folder).toStdString());
}

void TerminalDebugLog::write_chunk(const QByteArray& chunk) {
    if (!_file) throw IoError("debug log is closed");
    // The clock gives milliseconds; the added zeros fill the microsecond digits, so .123 is
    // written as .123000.
    const QByteArray line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toUtf8() +
                            "000 " + literal(chunk) + "\n";
    // Flushed per chunk, so lines do not sit in QFile's buffer if the program dies.
    if (_file->write(line) != line.size() || !_file->flush()) {
        throw IoError(_file->errorString().toStdString());
    }
}

void TerminalDebugLog::close() {
    if (!_file) return;
    // Moved out first, so the log counts as closed even when the error below is thrown.
    std::unique_ptr<QFile> file = std::move(_file);
    file->close();
    if (file->error() != QFileDevice::NoError) throw IoError(file->errorString().toStdString());
}

QByteArray TerminalDebugLog::literal(const QByteArray& bytes) {
    const char quote = bytes.contains('\'') && !bytes.contains('"') ? '"' : '\'';
    QByteArray out = "b";
    out += quote;
    static const char* hex = "0123456789abcdef";
    for (const char ch : bytes) {
        // Unsigned, because a negative char would index outside the hex digits. Byte 0x1b gives 1
        // and 11, written as \x1b.
        const auto b = static_cast<unsigned char>(ch);
        if (b == '\\') {
            out += "\\\\";
        } else if (b == quote) {
            out += '\\';
            out += char(b);
        } else if (b == '\t') {
            out += "\\t";
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\r') {
            out += "\\r";
        } else if (b >= 0x20 && b < 0x7f) {
            out += char(b);
        } else {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    out += quote;
    return out;
}

}  // namespace marivelt
