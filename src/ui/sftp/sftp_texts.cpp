/*
 * Turns file facts into the texts the panes show, and handles remote paths as plain strings with
 * "/" as the separator. It also writes and reads the drag payload: paths_payload builds the JSON
 * text by hand through append_escaped, while parse_paths_payload leaves the reading to Qt. The
 * functions keep no state, so they can be called in any order.
 */
#include "ui/sftp/sftp_texts.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace marivelt {

QString SftpTexts::size_text(qint64 bytes) {
    if (bytes < 1024) return QString::number(bytes) + " B";
    double value = static_cast<double>(bytes);
    // Each unit that is still too small divides by 1024 and moves on: 1536 fails "B", becomes 1.5
    // and returns "1.5 KB". Past "TB" five divisions are done, so what remains is in PB, however
    // large.
    for (const char* unit : {"B", "KB", "MB", "GB", "TB"}) {
        if (value < 1024) return QString::number(value, 'f', 1) + " " + unit;
        value /= 1024;
    }
    return QString::number(value, 'f', 1) + " PB";
}

QString SftpTexts::time_text(const std::optional<QDateTime>& modified) {
    if (!modified || !modified->isValid()) return {};
    return modified->toLocalTime().toString("yyyy-MM-dd HH:mm");
}

QString SftpTexts::delete_question(int count, bool first_is_dir, const QString& first_name) {
    // A count of 0 also takes the plural form.
    if (count != 1) return QStringLiteral("Delete %1 selected items?").arg(count);
    return (first_is_dir ? QStringLiteral("Delete directory '%1'?") : QStringLiteral("Delete file '%1'?"))
        .arg(first_name);
}

QString SftpTexts::delete_action_text(int count) {
    return count > 1 ? QStringLiteral("Delete (%1)").arg(count) : QStringLiteral("Delete");
}

bool SftpTexts::is_downloadable(const FileEntry& entry) {
    // The first character of the mode text tells the kind: "-rw-r--r--" is a regular file,
    // "drwxr-xr-x" a folder. A link passes whatever it points to.
    return entry.is_link || entry.permissions.isEmpty() || entry.permissions.startsWith('-');
}

QString SftpTexts::join_remote(const QString& directory, const QString& name) {
    return directory.endsWith('/') ? directory + name : directory + "/" + name;
}

QString SftpTexts::remote_base_name(const QString& path) {
    // "/a/b//" gives "b". The size check leaves a lone "/" in place, which gives an empty name; a
    // path without "/" comes back whole, as lastIndexOf is then -1.
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith('/')) trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf('/') + 1);
}

bool SftpTexts::is_local_name(const QString& name) {
    if (name.isEmpty() || name == "." || name == "..") return false;
    if (name.contains('/') || name.contains(QChar(0))) return false;
#ifdef Q_OS_WIN
    // Windows also treats "\" as a separator and ":" as part of a drive or stream name.
    if (name.contains('\\') || name.contains(':')) return false;
#endif
    return true;
}

namespace {

void append_escaped(QByteArray& out, const QString& text) {
    out += '"';
    for (const QChar c : text) {  // UTF-16 units: a non-BMP character gives its surrogate pair
        const char16_t unit = c.unicode();
        switch (unit) {
            case '"':
                out += "\\\"";
                // `continue` goes on with the next character of the loop, past the range check
                // below the switch.
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            default:
                break;
        }
        if (unit < 0x20 || unit > 0x7e) {
            if (unit == 0x7f) {
                out += char(unit);
                continue;
            }
            out += "\\u" + QByteArray::number(unit, 16).rightJustified(4, '0');
        } else {
            out += char(unit);
        }
    }
    out += '"';
}

}  // namespace

QByteArray SftpTexts::paths_payload(const QStringList& paths) {
    QByteArray out = "[";
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (i > 0) out += ", ";
        append_escaped(out, paths[i]);
    }
    out += ']';
    return out;
}

QStringList SftpTexts::parse_paths_payload(const QByteArray& payload) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return {};
    QStringList paths;
    for (const QJsonValue& value : document.array()) {
        // One element that is not a string rejects the whole payload, so a drop never acts on part
        // of a list.
        if (!value.isString()) return {};
        paths << value.toString();
    }
    return paths;
}

}  // namespace marivelt
