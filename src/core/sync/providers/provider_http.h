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

// A stalled transfer would hold the sync run until restart: every client of a provider
// gives up on a request that moved no data for this long.
inline constexpr int PROVIDER_TRANSFER_TIMEOUT_MS = 60'000;

// A request with the provider defaults: redirects left to the caller (so that
// credentials never follow a redirect to another host).
QNetworkRequest provider_request(const QUrl& url);

int http_status(const QNetworkReply& reply);
// The body of an answer, or the transport error's text when there is none.
QString answer_text(QNetworkReply& reply);
// Whether the reply failed below HTTP (no status, or a cut or timed-out transfer): such
// failures always raise.
bool is_transport_failure(const QNetworkReply& reply);

// "a=1&b=2" with every reserved character of the values encoded ("+" included).
QByteArray form_body(const QList<QPair<QString, QString>>& fields);

// A remote path with "//" runs collapsed and no trailing "/"; "/" stays "/".
QString normalized_remote_path(const QString& path);
// Each segment percent-encoded, the "/" between them kept.
QByteArray encoded_path(const QString& path);

}  // namespace marivelt

#include <nlohmann/json.hpp>

#include <QDateTime>

#include <optional>

namespace marivelt {

// Readers of a service's JSON answers that take a missing or mistyped member as absent.
nlohmann::json json_object_of(const QByteArray& body);
QString json_text(const nlohmann::json& object, const char* name);
// A size given as a number or, as Drive does, as a text; 0 when absent.
std::int64_t json_size(const nlohmann::json& object, const char* name = "size");
// An ISO 8601 time ("Z" read as UTC), absent when missing or unreadable.
std::optional<QDateTime> json_time(const nlohmann::json& object, const char* name);
// Reads a local file whole; IoError when it cannot.
QByteArray read_local_file(const QString& path);

}  // namespace marivelt
