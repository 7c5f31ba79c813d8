#pragma once

#include "protocols/sftp/name_bytes.h"
#include "protocols/sftp/sftp_error.h"
#include "protocols/sftp/sftp_message_reader.h"

#include <QByteArray>
#include <QString>

namespace marivelt {

// Turns the body of an SFTP STATUS reply into its code or into the error to throw.
class SftpStatus {
public:
    static quint32 code(const QByteArray& body) { return SftpMessageReader(body).u32(); }

    // "<what>: <server's message>", or a plain wording of the code when the server sent none.
    static SftpError error(const QByteArray& body, const QString& what) {
        SftpMessageReader reader(body);
        const quint32 code = reader.u32();
        QString message;
        if (!reader.at_end()) message = QString::fromUtf8(reader.string());
        if (message.isEmpty()) {
            switch (code) {
                case SftpError::no_such_file:
                    message = "No such file";
                    break;
                case SftpError::permission_denied:
                    message = "Permission denied";
                    break;
                default:
                    message = "Failure";
                    break;
            }
        }
        return SftpError(static_cast<int>(code), (NameBytes::display(what) + ": " + message).toStdString());
    }
};

}  // namespace marivelt
