#pragma once

#include "protocols/sftp/sftp_attributes.h"

#include <QByteArray>

namespace marivelt {

// Reads the fields of an SFTP reply in order; a field that runs past the end throws
// SftpError(bad_message), so a short or hostile reply never reads out of bounds.
class SftpMessageReader {
public:
    // Keeps a reference: `data` must outlive the reader.
    explicit SftpMessageReader(const QByteArray& data) : _data(data) {}

    quint32 u32();
    quint64 u64();
    QByteArray string();
    SftpAttributes attributes();
    bool at_end() const { return _at >= _data.size(); }

private:
    void need(qint64 length) const;

    const QByteArray& _data;
    qint64 _at = 0;
};

}  // namespace marivelt
