/*
 * Builds the text for a refused request from two sources: the message in the answer's body and,
 * failing that, a fixed phrase for the status code. The body is read as a JSON object or as one
 * line of plain text, and each candidate passes the same filter, which turns unfit text into an
 * empty string. Empty is thus the signal to try the next source, down to the status phrase, which
 * is never empty.
 */
#include "core/sync/providers/service_refusal.h"

#include "core/sync/providers/provider_http.h"
#include "core/sync/providers/request_retry.h"

#include <QNetworkReply>

#include <nlohmann/json.hpp>

namespace marivelt {

namespace {

constexpr qsizetype LONGEST_MESSAGE = 240;

// A message fit for a sentence: one line of printable text, cut to a readable length.
QString readable(QString text) {
    // Folding comes first: line breaks and tabs become single blanks, which pass the check below,
    // so they do not cost the whole message.
    text = text.simplified();
    for (const QChar c : text) {
        if (!c.isPrint()) return {};
    }
    // One place is kept for the ellipsis: 241 characters become the first 239 plus the sign, 240
    // in all, while a text of exactly 240 stays whole.
    if (text.size() > LONGEST_MESSAGE) text = text.left(LONGEST_MESSAGE - 1) + QChar(0x2026);
    return text;
}

QString member_text(const nlohmann::json& object, const char* name) {
    return readable(json_text(object, name));
}

}  // namespace

QString service_message(const QByteArray& body) {
    const QByteArray trimmed = body.trimmed();
    if (trimmed.isEmpty()) return {};
    if (trimmed.startsWith('{')) {
        const nlohmann::json answer = json_object_of(trimmed);
        const auto error = answer.find("error");
        if (error != answer.end() && error->is_object()) {
            // Graph and Drive: {"error": {"code": …, "message": …}}
            QString message = member_text(*error, "message");
            if (message.isEmpty()) message = member_text(*error, "code");
            if (!message.isEmpty()) return message;
        }
        // OAuth: {"error": "invalid_grant", "error_description": …}
        QString message = member_text(answer, "error_description");
        if (message.isEmpty() && answer.contains("user_message") && answer["user_message"].is_object())
            message = member_text(answer["user_message"], "text");
        // Dropbox: {"error_summary": "path/not_found/..", …}
        if (message.isEmpty()) message = member_text(answer, "error_summary");
        // Tried last, because in the OAuth shape this is a bare code such as invalid_grant, which
        // tells less than the description.
        if (message.isEmpty()) message = member_text(answer, "error");
        return message;
    }
    // A page of markup is no message; a short plain text is.
    if (trimmed.startsWith('<') || trimmed.startsWith('[') || trimmed.contains('\n')) return {};
    return readable(QString::fromUtf8(trimmed));
}

QString status_meaning(int status) {
    switch (status) {
        case 400:
            return QStringLiteral("the request was refused");
        case 401:
            return QStringLiteral("the sign-in was not accepted");
        case 403:
            return QStringLiteral("access was refused");
        case 404:
            return QStringLiteral("not found");
        case 409:
            return QStringLiteral("it conflicts with what the service holds");
        case 413:
            return QStringLiteral("the file is too large for the service");
        case 429:
            return QStringLiteral("the service is limiting requests");
        case 500:
            return QStringLiteral("the service had an internal error");
        case 502:
        case 503:
        case 504:
            return QStringLiteral("the service is unavailable");
        case 507:
            return QStringLiteral("the cloud storage is full");
        default:
            return status >= 500 ? QStringLiteral("the service failed") : QStringLiteral("the request was refused");
    }
}

QString refusal_reason(QNetworkReply& reply) {
    QString reason = service_message(answer_body(reply));
    if (reason.isEmpty()) reason = status_meaning(http_status(reply));
    const int tries = RequestRetry::tries_of(reply);
    if (tries > 1) reason += QStringLiteral(" (tried %1 times)").arg(tries);
    return reason;
}

QString refusal_text(QNetworkReply& reply) {
    // The number goes in before the reason, so a percent sign with a digit in the service's own
    // words is not taken for a place marker.
    return QStringLiteral("the service answered %1: %2").arg(http_status(reply)).arg(refusal_reason(reply));
}

}  // namespace marivelt
