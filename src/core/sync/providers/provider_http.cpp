/*
 * Holds what a provider's requests share, from the outgoing request to the values read from its
 * answer. Dynamic properties on the reply carry state between signal handlers and later calls: why
 * this side ended the transfer, and the part of an error body already read. The classifiers test
 * those marks before Qt's error code, because an abort of our own would otherwise look like a
 * network failure. send_with_retries acts on that classification by trying again, raising or
 * handing the answer back. The JSON readers turn malformed answers into empty values instead of
 * raising.
 */
#include "core/sync/providers/provider_http.h"

#include "core/sync/providers/request_retry.h"
#include "utils/errors.h"

#include <QNetworkReply>
#include <QRegularExpression>

namespace marivelt {

void ReplyDeleter::operator()(QNetworkReply* reply) const {
    if (reply) reply->deleteLater();
}

QNetworkRequest provider_request(const QUrl& url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

int http_status(const QNetworkReply& reply) {
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

namespace {

constexpr const char* KEPT_ERROR_BODY = "marivelt_error_body";
constexpr const char* ERROR_BODY_CUT = "marivelt_error_body_cut";

bool is_error_status(const QNetworkReply& reply) {
    return http_status(reply) >= 400;
}

// Runs on each readyRead and once more from answer_body. Reading consumes the reply's buffer, so
// the pieces are gathered in a property: with 4000 bytes kept, the next call takes at most 96.
void keep_error_body(QNetworkReply& reply) {
    if (!is_error_status(reply)) {
        // Any other answer waits in the reply until it is read whole; a download's sink
        // reads as it goes, so only an answer held here can grow past the limit.
        if (reply.bytesAvailable() > CLOUD_FILE_LIMIT && !reply.property(GAVE_UP_TOO_LARGE).toBool())
            give_up_on(reply, GAVE_UP_TOO_LARGE);
        return;
    }
    if (reply.property(ERROR_BODY_CUT).toBool()) return;
    QByteArray kept = reply.property(KEPT_ERROR_BODY).toByteArray();
    kept += reply.read(ERROR_BODY_LIMIT - kept.size());
    reply.setProperty(KEPT_ERROR_BODY, kept);
    // A body of exactly the limit with nothing behind it is left to finish normally; only further
    // bytes cause the abort.
    if (kept.size() >= ERROR_BODY_LIMIT && reply.bytesAvailable() > 0) give_up_on(reply, ERROR_BODY_CUT);
}

}  // namespace

void give_up_on(QNetworkReply& reply, const char* reason_property) {
    // Set before the abort is queued, so whoever handles the finished reply already finds the
    // reason. The reply is also the queued call's target, so the call is dropped if the reply is
    // destroyed first.
    reply.setProperty(reason_property, true);
    // Aborting finishes the reply at once, and its awaiter may free what called this.
    QMetaObject::invokeMethod(&reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

QString transport_error(const QNetworkReply& reply) {
    if (reply.property(GAVE_UP_TOO_LARGE).toBool())
        return QStringLiteral("the file is larger than %1 MiB").arg(CLOUD_FILE_LIMIT / (1024 * 1024));
    if (reply.property(GAVE_UP_DEADLINE).toBool()) return QStringLiteral("the transfer did not finish in time");
    return reply.errorString();
}

void limit_error_body(QNetworkReply& reply) {
    // The reply is both sender and context, so the connection ends with it and the captured
    // reference cannot outlive it.
    QObject::connect(&reply, &QNetworkReply::readyRead, &reply, [&reply] { keep_error_body(reply); });
}

bool is_transport_failure(const QNetworkReply& reply) {
    // Given up on by this side: a failure even when the rest arrived before the abort did.
    if (reply.property(GAVE_UP_TOO_LARGE).toBool() || reply.property(GAVE_UP_DEADLINE).toBool()) return true;
    // An error body cut short on purpose still carries its status.
    if (reply.property(ERROR_BODY_CUT).toBool()) return false;
    // Network and proxy errors (below 200) can come after a status line: a connection
    // cut mid-body still carries its 200.
    const int error = reply.error();
    // A 200 with RemoteHostClosedError (2) is a failure, while a 404 with ContentNotFoundError
    // (203) is an answer.
    return http_status(reply) == 0 || (error > 0 && error < 200);
}

bool is_transient_cut(const QNetworkReply& reply) {
    if (!is_transport_failure(reply)) return false;
    // A reply given up on may also hold a connection error from the list below; without this test
    // it would be sent again.
    if (reply.property(GAVE_UP_TOO_LARGE).toBool() || reply.property(GAVE_UP_DEADLINE).toBool()) return false;
    switch (reply.error()) {
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::UnknownNetworkError:
            return true;
        default:
            return false;
    }
}

// An error body can be asked for repeatedly, as it comes from the property; any other body is
// drained by the first call and reads empty afterwards.
QByteArray answer_body(QNetworkReply& reply) {
    if (!is_error_status(reply)) return reply.readAll();
    keep_error_body(reply);
    return reply.property(KEPT_ERROR_BODY).toByteArray();
}

QString answer_text(QNetworkReply& reply) {
    const QByteArray body = answer_body(reply);
    if (!body.isEmpty()) return QString::fromUtf8(body);
    return reply.errorString();
}

void raise_unless_transient_cut(const QNetworkReply& reply, const QString& failure) {
    // HTTP error statuses pass through here too, since they are answers for the caller to judge.
    if (is_transport_failure(reply) && !is_transient_cut(reply))
        throw IoError(QStringLiteral("%1: %2").arg(failure, transport_error(reply)));
}

QCoro::Task<ReplyPtr> send_with_retries(RequestRetry& retry, RetriedRequest request) {
    // Counts sends, not repeats: with a policy of 3 retries, next_wait grants waits after sends 1
    // to 3 and refuses after the fourth.
    for (int tried = 1;; ++tried) {
        QCoro::Task<ReplyPtr> sending = request.send_once();
        ReplyPtr reply = co_await std::move(sending);
        const bool cut = is_transport_failure(*reply);
        // The refusal test is asked only about replies that were not cut, so it can rely on a
        // status being there.
        if (!cut && !request.is_transient_refusal(*reply)) co_return reply;
        const std::optional<std::chrono::milliseconds> wait = retry.next_wait(tried, *reply);
        if (!wait && cut) throw IoError(QStringLiteral("%1: %2").arg(request.failure, cut_text(*reply)));
        if (!wait) co_return reply;
        request.on_retry(*reply, cut, *wait);
        // Released before the wait rather than held through it, and only after on_retry, which
        // still takes a reference to it.
        reply.reset();
        QCoro::Task<> waiting = retry.wait(*wait);
        co_await std::move(waiting);
    }
}

QByteArray form_body(const QList<QPair<QString, QString>>& fields) {
    QByteArray body;
    for (const auto& [name, value] : fields) {
        // Each field adds at least "=", so an empty body means the first field, even when its name
        // and value are empty.
        if (!body.isEmpty()) body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

// "a//b/" becomes "/a/b", and an empty path becomes "/".
QString normalized_remote_path(const QString& path) {
    static const QRegularExpression runs(QStringLiteral("/{2,}"));
    QString result = path;
    result.replace(runs, QStringLiteral("/"));
    if (!result.startsWith('/')) result.prepend('/');
    while (result.size() > 1 && result.endsWith('/')) result.chop(1);
    return result;
}

QByteArray encoded_path(const QString& path) {
    QByteArrayList parts;
    // Splitting "/a b/c" gives an empty first segment, which joins back as the leading slash:
    // "/a%20b/c".
    for (const QString& segment : path.split('/')) parts.append(QUrl::toPercentEncoding(segment));
    return parts.join('/');
}

}  // namespace marivelt

#include "utils/errors.h"
#include "utils/json_reader.h"

#include <QFile>

namespace marivelt {

nlohmann::json json_object_of(const QByteArray& body) {
    // A service's answers are a few levels deep; a deeper one is no answer of the service.
    try {
        json_reader::check_depth(body, json_reader::SERVICE_ANSWER_DEPTH);
    } catch (const JsonTooDeep&) {
        return nlohmann::json::object();
    }
    // With exceptions switched off, malformed text parses to a discarded value, which is not an
    // object and so ends as the empty one below.
    nlohmann::json value = nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    return value.is_object() ? value : nlohmann::json::object();
}

// A present but empty text and an absent member both come back empty, so callers cannot tell them
// apart. On a value that is no object, find returns end(), which also reads as absent.
QString json_text(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

std::int64_t json_size(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) return 0;
    // True for signed and unsigned integers; a number with a fraction part, even 12.0, falls
    // through to 0. A text such as "1024" is converted, and one that is no number gives 0.
    if (found->is_number_integer()) return found->get<std::int64_t>();
    if (found->is_string()) return QString::fromStdString(found->get<std::string>()).toLongLong();
    return 0;
}

std::optional<QDateTime> json_time(const nlohmann::json& object, const char* name) {
    const QString text = json_text(object, name);
    // Missing, mistyped and empty members all arrive here as an empty text.
    if (text.isEmpty()) return std::nullopt;
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) return std::nullopt;
    return time;
}

QByteArray read_local_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw IoError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    }
    return file.readAll();
}

}  // namespace marivelt
