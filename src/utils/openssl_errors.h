#pragma once

#include <QString>

#include <openssl/err.h>

namespace marivelt {

// Drains OpenSSL's error queue of this thread into one line: "context: reason; reason".
inline QString take_openssl_error(const QString& context) {
    QString reasons;
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        if (!reasons.isEmpty()) reasons += QStringLiteral("; ");
        const char* reason = ERR_reason_error_string(code);
        reasons += QString::fromUtf8(reason ? reason : text);
    }
    return reasons.isEmpty() ? context : context + QStringLiteral(": ") + reasons;
}

}  // namespace marivelt
