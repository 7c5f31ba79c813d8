#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkReply;

namespace marivelt {

class RequestRetry;

// A finished reply, released through deleteLater (its awaiter may still be inside the
// reply's own signal).
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const;
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// A stalled transfer would hold the sync run until restart: every client of a provider
// gives up on a request that moved no data for this long.
inline constexpr int PROVIDER_TRANSFER_TIMEOUT_MS = 60'000;

// The largest cloud file a download takes; the sink gives up as soon as more arrives.
inline constexpr qint64 CLOUD_FILE_LIMIT = 64 * 1024 * 1024;
// The longest any one request may take in all, however slowly its bytes trickle in:
// a file at the size limit still arrives at 256 KiB/s.
inline constexpr int PROVIDER_TRANSFER_DEADLINE_MS = 60'000 + int(CLOUD_FILE_LIMIT / (256 * 1024)) * 1000;

// Marks a reply given up on by its own side, so its error names the reason.
void give_up_on(QNetworkReply& reply, const char* reason_property);
inline constexpr const char* GAVE_UP_TOO_LARGE = "marivelt_too_large";
inline constexpr const char* GAVE_UP_DEADLINE = "marivelt_deadline";
// The text of a failure below HTTP, with the reason when this side gave up.
QString transport_error(const QNetworkReply& reply);

// A request with the provider defaults: redirects left to the caller (so that
// credentials never follow a redirect to another host).
QNetworkRequest provider_request(const QUrl& url);

int http_status(const QNetworkReply& reply);
// At most this much of an error answer's body is kept: enough for any service's error
// text, and a hostile server's endless error page costs neither memory nor time.
inline constexpr qsizetype ERROR_BODY_LIMIT = 4096;
// Keeps the first ERROR_BODY_LIMIT bytes of the reply's body once its status is an
// error, and ends the transfer there; any other answer ends once more than
// CLOUD_FILE_LIMIT bytes wait unread in it.
void limit_error_body(QNetworkReply& reply);
// The body of an answer; for an error status only its first ERROR_BODY_LIMIT bytes.
QByteArray answer_body(QNetworkReply& reply);
// The body of an answer, or the transport error's text when there is none.
QString answer_text(QNetworkReply& reply);
// Whether the reply failed below HTTP (no status, or a cut or timed-out transfer): such
// failures always raise.
bool is_transport_failure(const QNetworkReply& reply);
// Whether a transport failure is the connection cut under the request (reset, closed
// before the answer ended, a network that came and went), which another try may pass;
// a transfer this side gave up on, a refused connection or a name that does not
// resolve is not.
bool is_transient_cut(const QNetworkReply& reply);

// Raises IoError ("<failure>: <reason>") for a failure below HTTP that another try would
// not pass; a transient cut is left to the retry loop.
void raise_unless_transient_cut(const QNetworkReply& reply, const QString& failure);

// One request as the retry loop sees it.
struct RetriedRequest {
    // Sends the request once; raises on a failure below HTTP that is no transient cut.
    std::function<QCoro::Task<ReplyPtr>()> send_once;
    // Whether an answer that came is a refusal worth another try.
    std::function<bool(QNetworkReply&)> is_transient_refusal;
    // The start of the error text once a cut request has had its tries.
    QString failure;
    // Told before each wait, whether the request was cut or refused.
    std::function<void(const QNetworkReply&, bool cut, std::chrono::milliseconds wait)> on_retry;
};
// Sends the request until an answer is no transient cut or refusal, waiting between
// tries as `retry` says. A cut that had its tries raises IoError; a refusal that had its
// tries is the answer returned.
QCoro::Task<ReplyPtr> send_with_retries(RequestRetry& retry, RetriedRequest request);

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

// Readers of a service's JSON answers that take a missing or mistyped member as absent;
// an answer that is no JSON object, or nests too deep, reads as an empty object.
nlohmann::json json_object_of(const QByteArray& body);
QString json_text(const nlohmann::json& object, const char* name);
// A size given as a number or, as Drive does, as a text; 0 when absent.
std::int64_t json_size(const nlohmann::json& object, const char* name = "size");
// An ISO 8601 time ("Z" read as UTC), absent when missing or unreadable.
std::optional<QDateTime> json_time(const nlohmann::json& object, const char* name);
// Reads a local file whole; IoError when it cannot.
QByteArray read_local_file(const QString& path);

}  // namespace marivelt
