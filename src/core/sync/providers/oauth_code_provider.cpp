/*
 * Sends bearer requests for providers that hold an access and a refresh token, and keeps that pair
 * current. A request passes through three layers: send() repeats it after cut connections and
 * passing refusals, send_renewing() deals with a 401, and send_once() makes a single HTTP
 * exchange. Requests running side by side share _access, _refresh and _renewal, so a renewal
 * started by one serves the others. post_form() and take_token_answer() stand outside these
 * layers: they talk to the token endpoint without a bearer header and without repeats.
 */
#include "core/sync/providers/oauth_code_provider.h"

#include "core/sync/providers/download_sink.h"
#include "utils/errors.h"
#include "utils/logger.h"
#include "utils/reply_awaiter.h"

#include <QFutureInterface>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <qcoro/qcorofuture.h>

#include <nlohmann/json.hpp>

#include <exception>

namespace marivelt {

namespace {
const Logger oauth_code_provider_log("marivelt.core.sync.providers.oauth_code_provider");
}  // namespace

// Both halves are needed: with an access token alone this gives nullopt, although
// is_authenticated() already answers true.
std::optional<ProviderTokens> OAuthCodeProvider::get_tokens() const {
    if (_access.isEmpty() || _refresh.isEmpty()) return std::nullopt;
    return ProviderTokens{_access, _refresh};
}

// An empty refresh token is taken as it is and switches renewal off, since send_renewing() then
// hands a 401 straight back.
void OAuthCodeProvider::set_tokens(const QString& access_token, const QString& refresh_token) {
    _access = access_token;
    _refresh = refresh_token;
}

void OAuthCodeProvider::forget_tokens() {
    _access.clear();
    _refresh.clear();
}

// The bearer header is built from _access at the moment of sending, so a repeat after a renewal
// picks up the new token by itself.
QCoro::Task<ReplyPtr> OAuthCodeProvider::send_once(QByteArray method, QUrl url, QByteArray body, Headers headers,
                                                   DownloadSink* sink) {
    QNetworkRequest request = provider_request(url);
    request.setRawHeader("Authorization", "Bearer " + _access.toUtf8());
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    QNetworkReply* sent = nullptr;
    if (method == "GET") {
        sent = http_client().get(request);
    } else if (method == "POST" && body.isEmpty()) {
        // Sent without an upload device: the reply to a request that has one, even an
        // empty one, does not hold to its read buffer size, so a download's body would
        // pile up unread and reach the sink tens of MiB at a time.
        request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
        sent = http_client().post(request, static_cast<QIODevice*>(nullptr));
    } else if (method == "POST") {
        sent = http_client().post(request, body);
    } else {
        sent = http_client().sendCustomRequest(request, method, body);
    }
    ReplyPtr reply(track(sent));
    // Attached before the first suspension, so the sink is in place before the event loop can
    // deliver any of the body.
    if (sink) sink->attach(*reply);
    QCoro::Task<> finished = await_reply(*reply);
    co_await std::move(finished);
    // A cut connection goes back to send(), which tries again.
    raise_unless_transient_cut(*reply, QStringLiteral("%1 request failed").arg(provider_name()));
    co_return reply;
}

QCoro::Task<ReplyPtr> OAuthCodeProvider::send(QByteArray method, QUrl url, QByteArray body, Headers headers,
                                              DownloadSink* sink, bool upload) {
    RetriedRequest request;
    // Each attempt goes through send_renewing(), so a token that runs out during a retry wait is
    // renewed too. The arguments are copied for the repeats, but the sink is a bare pointer and
    // must outlive the last attempt.
    request.send_once = [this, method, url, body, headers, sink] {
        return send_renewing(method, url, body, headers, sink);
    };
    // A download's 500 is as passing as an upload's: both move a file's content.
    request.is_transient_refusal = [this, passing = upload || sink != nullptr](QNetworkReply& reply) {
        return is_transient_refusal(reply, passing);
    };
    request.failure = QStringLiteral("%1 request failed").arg(provider_name());
    request.on_retry = [this](const QNetworkReply& reply, bool cut, std::chrono::milliseconds wait) {
        if (cut) {
            oauth_code_provider_log.info("%s request cut (%s); sending again in %d ms", provider_name(),
                                         transport_error(reply), int(wait.count()));
        } else {
            oauth_code_provider_log.info("%s answered %d; sending again in %d ms", provider_name(), http_status(reply),
                                         int(wait.count()));
        }
    };
    QCoro::Task<ReplyPtr> sending = send_with_retries(request_retry(), std::move(request));
    ReplyPtr reply = co_await std::move(sending);
    co_return reply;
}

QCoro::Task<ReplyPtr> OAuthCodeProvider::send_renewing(QByteArray method, QUrl url, QByteArray body, Headers headers,
                                                       DownloadSink* sink) {
    // Kept because _access may change while this request is under way; the copy tells which token
    // the 401 was about.
    const QString sent_with = _access;
    QCoro::Task<ReplyPtr> first = send_once(method, url, body, headers, sink);
    ReplyPtr reply = co_await std::move(first);
    if (http_status(*reply) != 401 || _refresh.isEmpty()) co_return reply;
    // Access tokens live for hours only: renew once and repeat once.
    QCoro::Task<bool> renewing = renew_after_refusal(sent_with);
    const bool renewed = co_await std::move(renewing);
    if (!renewed) co_return reply;
    reply.reset();
    QCoro::Task<ReplyPtr> again = send_once(method, url, body, headers, sink);
    ReplyPtr retried = co_await std::move(again);
    co_return retried;
}

// Example: A and B are both sent with T1 and refused. A starts the renewal, B finds _renewal set
// and waits, and both repeat with T2. C, refused with T1 after that, sees T2 in _access and
// repeats without renewing.
QCoro::Task<bool> OAuthCodeProvider::renew_after_refusal(QString refused) {
    // Another request renewed the pair since this one was sent: it is only repeated.
    if (!_access.isEmpty() && _access != refused) co_return true;
    if (_renewal) {
        // A copy of the future, because the renewing request resets _renewal while this one is
        // suspended.
        const QFuture<bool> running = *_renewal;
        const bool renewed = co_await running;
        co_return renewed;
    }
    QFutureInterface<bool> outcome;
    outcome.reportStarted();
    // Published before refresh_token() can suspend, so a request refused in the meantime finds it.
    _renewal = outcome.future();
    bool renewed = false;
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> renewing = refresh_token();
        renewed = co_await std::move(renewing);
    } catch (...) {
        failure = std::current_exception();
    }
    // The requests waiting go on whatever the hook below does.
    _renewal.reset();
    outcome.reportResult(renewed);
    outcome.reportFinished();
    if (renewed) tokens_changed();
    // The exception reaches the request that started the renewal; those waiting on the future got
    // false and return their 401.
    if (failure) std::rethrow_exception(failure);
    co_return renewed;
}

// An HTTP refusal comes back as a reply for the caller to judge; a transport failure raises.
QCoro::Task<ReplyPtr> OAuthCodeProvider::post_form(QUrl url, QList<QPair<QString, QString>> fields) {
    QNetworkRequest request = provider_request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    const QByteArray body = form_body(fields);
    ReplyPtr reply(track(http_client().post(request, body)));
    QCoro::Task<> finished = await_reply(*reply);
    co_await std::move(finished);
    if (is_transport_failure(*reply)) {
        throw IoError(QStringLiteral("%1 sign-in request failed: %2").arg(provider_name(), transport_error(*reply)));
    }
    co_return reply;
}

// The status is not looked at here. A false answer leaves both tokens as they were, and an answer
// without a refresh token keeps the old one.
bool OAuthCodeProvider::take_token_answer(QNetworkReply& reply) {
    const QByteArray body = answer_body(reply);
    const nlohmann::json answer = json_object_of(body);
    if (!answer.contains("access_token") || !answer["access_token"].is_string()) return false;
    _access = QString::fromStdString(answer["access_token"].get<std::string>());
    if (answer.contains("refresh_token") && answer["refresh_token"].is_string()) {
        _refresh = QString::fromStdString(answer["refresh_token"].get<std::string>());
    }
    return true;
}

}  // namespace marivelt
