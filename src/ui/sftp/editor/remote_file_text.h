#pragma once

#include <QByteArray>
#include <QString>

namespace marivelt {

// The text of one remote file as the editor holds it: how its bytes decode, and which
// bytes hold the editor's text again.
//
// Bytes decode as strict UTF-8, a byte-order mark kept as U+FEFF, or else as Latin-1
// (one character per byte), so any file opens and an untouched one can always be
// written back byte for byte. An edited text takes the file's first line ending for
// every line break, and keeps its no-break spaces.
class RemoteFileText {
public:
    enum class Encoding { utf8, latin1 };

    explicit RemoteFileText(QByteArray bytes = {});

    const QString& text() const { return _text; }
    Encoding encoding() const { return _encoding; }
    // "\r\n", "\r" or "\n": the first one in the file; "\n" when there is none.
    const QString& line_ending() const { return _line_ending; }
    qint64 byte_count() const { return _bytes.size(); }
    // The bytes last loaded or saved.
    const QByteArray& bytes() const { return _bytes; }

    // The text as its document holds it right after loading (QTextDocument::toRawText,
    // lines ended by U+2029), so a later document text can be told unchanged.
    void set_document_baseline(const QString& document_text) { _baseline = document_text; }
    // The bytes to write for `document_text`: the last loaded or saved bytes while it is
    // that text, else the text with the file's line ending in the file's encoding.
    // Throws InvalidArgumentError for a character the encoding cannot hold.
    QByteArray bytes_for(const QString& document_text) const;
    // `bytes` were written for `document_text`: they are now the file's bytes.
    void saved(const QString& document_text, QByteArray bytes);

    static QString decode(const QByteArray& bytes, Encoding* encoding);
    // Throws InvalidArgumentError naming the first character `encoding` cannot hold.
    static QByteArray encode(const QString& text, Encoding encoding);
    static QString first_line_ending(const QByteArray& bytes);

private:
    QByteArray _bytes;
    Encoding _encoding = Encoding::utf8;  // before _text, which sets it
    QString _text;
    QString _line_ending;
    QString _baseline;
};

}  // namespace marivelt
