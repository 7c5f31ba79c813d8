#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkReply;

namespace marivelt {

// A finished reply, released through deleteLater (its awaiter may still be inside the
// reply's own signal).
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const;
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// A stalled transfer would hold the sync run until restart.
inline constexpr int PROVIDER_TRANSFER_TIMEOUT_MS = 60'000;

// A request with the provider defaults: the transfer time-out, and redirects left to
// the caller (so that credentials never follow a redirect to another host).
QNetworkRequest provider_request(const QUrl& url);

int http_status(const QNetworkReply& reply);
// The body of an answer, or the transport error's text when there is none.
QString answer_text(QNetworkReply& reply);
// Whether the reply failed below HTTP (no status at all): such failures always raise.
bool is_transport_failure(const QNetworkReply& reply);

// "a=1&b=2" with every reserved character of the values encoded ("+" included).
QByteArray form_body(const QList<QPair<QString, QString>>& fields);

// A remote path with "//" runs collapsed and no trailing "/"; "/" stays "/".
QString normalized_remote_path(const QString& path);
// Each segment percent-encoded, the "/" between them kept.
QByteArray encoded_path(const QString& path);

}  // namespace marivelt
