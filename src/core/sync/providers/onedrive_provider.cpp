/*
 * Signs in to Microsoft's identity service with the device-code flow and moves files on the user's
 * drive through Graph. initiate_device_flow() gets the code to show, complete_device_flow() polls
 * until it is granted, and take_token_answer() stores the tokens with their expiry. Requests that
 * carry the token go through graph(), which retries, then graph_renewing(), which fetches a token
 * and answers a 401 with one renewal, then send_graph(). They share the token members and the
 * _renewing flag, which keeps renewals from overlapping. Token requests use a network client of
 * their own.
 */
#include "core/sync/providers/onedrive_provider.h"

#include "core/sync/providers/download_sink.h"
#include "core/sync/providers/service_refusal.h"

#include "utils/errors.h"
#include "utils/file_digest.h"
#include "utils/logger.h"
#include "utils/reply_awaiter.h"
#include "utils/spaced_json.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <nlohmann/json.hpp>

#include <qcoro/qcorotimer.h>

#include <stdexcept>

namespace marivelt {

namespace {

const Logger onedrive_provider_log("marivelt.core.sync.providers.onedrive_provider");

using namespace std::chrono_literals;

// Renew this long before the access token runs out, so a request never carries a stale one.
constexpr auto RENEW_AHEAD = 5min;
// Serves two waits: it bounds how late a cancel is noticed between sign-in polls, and it paces
// requests waiting for a running renewal in access_token().
constexpr auto POLL_STEP = 50ms;
constexpr const char* DEVICE_CODE_GRANT = "urn:ietf:params:oauth:grant-type:device_code";

nlohmann::json parse_object(const QByteArray& body) {
    return json_object_of(body);
}

// A missing member, a null, a non-string and a value that is no object all read as an empty
// string, so callers need a single isEmpty() test.
QString text_member(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

// A size that is missing or not an integer reads as 0.
std::int64_t size_member(const nlohmann::json& object) {
    const auto found = object.find("size");
    return found != object.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

// Text that does not parse as an ISO date counts as no time at all, so callers never get an
// invalid QDateTime.
std::optional<QDateTime> time_member(const nlohmann::json& object, const char* name) {
    const QString text = text_member(object, name);
    if (text.isEmpty()) return std::nullopt;
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) return std::nullopt;
    return time;
}

// Suspends the coroutine instead of blocking the thread, so replies and a cancel are still handled
// during the wait. The timer lives in the coroutine frame and so outlasts the suspension.
QCoro::Task<> pause(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    QCoro::Task<> timeout = qCoro(timer).waitForTimeout();
    co_await std::move(timeout);
}

// The whole file is held in memory, which lets a retried upload send the same bytes again.
QByteArray read_whole_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw IoError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    }
    return file.readAll();
}

}  // namespace

OneDriveProvider::OneDriveProvider(QString client_id, std::optional<QString> proxy_url, OneDriveEndpoints endpoints)
    : AbstractCloudProvider(std::move(proxy_url)), _client_id(std::move(client_id)), _endpoints(std::move(endpoints)) {}

OneDriveProvider::~OneDriveProvider() {
    // Deletion is left to the event loop, so a manager is not destroyed while one of its signals
    // is still being handled.
    if (_identity) _identity->deleteLater();
}

// Built on first use, and again on the first use after close(). It goes without a proxy even when
// the provider was given one.
QNetworkAccessManager& OneDriveProvider::identity_client() {
    if (!_identity) {
        _identity = new QNetworkAccessManager();
        _identity->setTransferTimeout(PROVIDER_TRANSFER_TIMEOUT_MS);
        _identity->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }
    return *_identity;
}

QCoro::Task<> OneDriveProvider::close() {
    QCoro::Task<> closing = AbstractCloudProvider::close();
    co_await std::move(closing);
    // The member is emptied before the deletion is queued, so a later sign-in builds a new client
    // and the destructor does not delete this one again.
    if (QNetworkAccessManager* identity = std::exchange(_identity, nullptr)) identity->deleteLater();
}

// Hands back the reply whatever came of it, transport failures included; each caller reads the
// status and the error members itself. Nothing is repeated here.
QCoro::Task<ReplyPtr> OneDriveProvider::post_identity(QString path, QByteArray form) {
    QNetworkRequest request = provider_request(QUrl(_endpoints.authority + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    ReplyPtr reply(track(identity_client().post(request, form)));
    QCoro::Task<> finished = await_reply(*reply);
    co_await std::move(finished);
    co_return reply;
}

// Success is judged by the presence of a user code, not by the HTTP status. Failure raises with
// the service's description, or the transport error when no answer came.
QCoro::Task<OneDriveDeviceFlow> OneDriveProvider::initiate_device_flow() {
    const QByteArray form = form_body({{"client_id", _client_id}, {"scope", SCOPE}});
    QCoro::Task<ReplyPtr> posting = post_identity(QStringLiteral("/oauth2/v2.0/devicecode"), form);
    ReplyPtr reply = co_await std::move(posting);
    const QByteArray body = answer_body(*reply);
    const nlohmann::json answer = parse_object(body);
    OneDriveDeviceFlow flow;
    flow.user_code = text_member(answer, "user_code");
    if (flow.user_code.isEmpty()) {
        QString reason = text_member(answer, "error_description");
        if (reason.isEmpty())
            reason = is_transport_failure(*reply) ? reply->errorString() : QStringLiteral("unknown error");
        throw std::runtime_error("Device flow init failed: " + reason.toStdString());
    }
    flow.verification_uri = text_member(answer, "verification_uri");
    flow.message = text_member(answer, "message");
    flow.device_code = text_member(answer, "device_code");
    // When the answer leaves out the interval or the lifetime, the defaults of OneDriveDeviceFlow
    // stay in force.
    if (answer.contains("interval") && answer["interval"].is_number_integer()) {
        flow.interval = std::chrono::seconds(answer["interval"].get<int>());
    }
    if (answer.contains("expires_in") && answer["expires_in"].is_number_integer()) {
        flow.expires_in = std::chrono::seconds(answer["expires_in"].get<int>());
    }
    co_return flow;
}

// Sets a flag and returns. complete_device_flow() raises at its next check, which comes after the
// current short step or after the token request under way.
void OneDriveProvider::cancel_device_flow() {
    _cancelled = true;
}

// Returns once the tokens are stored; a cancel, an expired code or an error other than the two
// waiting answers raises. Each round waits first and polls afterwards, so the first request goes
// out one interval after the call.
QCoro::Task<> OneDriveProvider::complete_device_flow(OneDriveDeviceFlow flow) {
    // Clears a cancel left over from an earlier sign-in, which would otherwise end this one at
    // once.
    _cancelled = false;
    const QDateTime deadline = QDateTime::currentDateTimeUtc().addMSecs(flow.expires_in.count());
    std::chrono::milliseconds interval = flow.interval;
    for (;;) {
        // Waiting in short steps lets a cancel end the sign-in at once.
        const QDateTime next_poll = QDateTime::currentDateTimeUtc().addMSecs(interval.count());
        // The last step is cut to the time left: with 30 ms to go it waits 30 ms, not 50.
        while (!_cancelled && QDateTime::currentDateTimeUtc() < next_poll) {
            QCoro::Task<> step = pause(std::min<std::chrono::milliseconds>(
                POLL_STEP, std::chrono::milliseconds(QDateTime::currentDateTimeUtc().msecsTo(next_poll))));
            co_await std::move(step);
        }
        if (_cancelled) throw std::runtime_error("Authentication failed: cancelled");
        // Checked after the wait and before the request, so a code past its lifetime is not sent.
        if (QDateTime::currentDateTimeUtc() >= deadline) {
            throw std::runtime_error("Authentication failed: the sign-in code expired");
        }
        const QByteArray form = form_body(
            {{"grant_type", DEVICE_CODE_GRANT}, {"client_id", _client_id}, {"device_code", flow.device_code}});
        QCoro::Task<ReplyPtr> posting = post_identity(QStringLiteral("/oauth2/v2.0/token"), form);
        ReplyPtr reply = co_await std::move(posting);
        // A cancel made while the request was under way wins over a granted answer: the tokens are
        // dropped unread.
        if (_cancelled) throw std::runtime_error("Authentication failed: cancelled");
        const QByteArray body = answer_body(*reply);
        const nlohmann::json answer = parse_object(body);
        if (http_status(*reply) == 200 && !text_member(answer, "access_token").isEmpty()) {
            take_token_answer(body);
            onedrive_provider_log.info("OneDrive Device Code Flow completed");
            // Called after the members are set, so a get_tokens() made in response sees the new
            // sign-in.
            tokens_changed();
            co_return;
        }
        const QString error = text_member(answer, "error");
        if (error == QLatin1String("authorization_pending")) continue;
        if (error == QLatin1String("slow_down")) {
            // The longer interval holds for the rest of this sign-in. Starting at 5 s with a step
            // of 5 s, two such answers make it 15 s.
            interval += _slow_down_step;
            continue;
        }
        QString reason = text_member(answer, "error_description");
        if (reason.isEmpty()) reason = error;
        if (reason.isEmpty()) reason = is_transport_failure(*reply) ? reply->errorString() : QStringLiteral("unknown");
        throw std::runtime_error("Authentication failed: " + reason.toStdString());
    }
}

// Shared by the sign-in and the renewal. Both check for status 200 and a non-empty access token
// first, as this method would store an empty one.
void OneDriveProvider::take_token_answer(const QByteArray& body) {
    const nlohmann::json answer = parse_object(body);
    _access = text_member(answer, "access_token");
    // A renewal may rotate the refresh token; keep the old one when it does not.
    const QString refresh = text_member(answer, "refresh_token");
    if (!refresh.isEmpty()) _refresh = refresh;
    int lifetime = 3600;
    if (answer.contains("expires_in") && answer["expires_in"].is_number_integer()) {
        lifetime = answer["expires_in"].get<int>();
    }
    // Counted from receipt by the local clock. With 3600 s and the five minutes of RENEW_AHEAD,
    // access_token() hands this token out for about 3300 s and renews after that.
    _expires_at = QDateTime::currentDateTimeUtc().addSecs(lifetime);
    const QString scope = text_member(answer, "scope");
    // By the OAuth rules an answer without a scope grants what was asked for, so the requested
    // scope is recorded.
    _scope = scope.isEmpty() ? QString::fromLatin1(SCOPE) : scope;
}

// The refresh token decides: an access token that is missing or out of date can be renewed from
// it, but not the other way round.
bool OneDriveProvider::is_authenticated() {
    return !_refresh.isEmpty();
}

// The whole sign-in is packed as JSON into the access-token half of the pair, and the refresh half
// stays empty. set_tokens() unpacks the same layout, so the member names must match in both.
std::optional<ProviderTokens> OneDriveProvider::get_tokens() const {
    if (_refresh.isEmpty() && _access.isEmpty()) return std::nullopt;
    nlohmann::ordered_json cache;
    cache["access_token"] = _access.toStdString();
    cache["refresh_token"] = _refresh.toStdString();
    // An unknown expiry is stored as 0. Read back, that is a time in 1970, so the first request
    // renews the token.
    cache["expires_at"] = _expires_at.isValid() ? _expires_at.toSecsSinceEpoch() : 0;
    cache["scope"] = _scope.toStdString();
    return ProviderTokens{QString::fromStdString(spaced_json(cache)), QString()};
}

// The second argument is ignored, since the refresh token travels inside the JSON. An empty string
// leaves the present sign-in untouched.
void OneDriveProvider::set_tokens(const QString& access_token, const QString&) {
    if (access_token.isEmpty()) return;
    const std::string text = access_token.toStdString();
    // Parsing with exceptions off turns malformed text into a discarded value, which is no object
    // and so ends in the same error as a missing member.
    const nlohmann::json cache = nlohmann::json::parse(text, nullptr, false);
    // Checked before any member is assigned, so unreadable text leaves the present sign-in whole.
    // The access token may be missing: it then reads as empty and is renewed on first use.
    if (!cache.is_object() || !cache.contains("refresh_token") || !cache["refresh_token"].is_string() ||
        !cache.contains("expires_at") || !cache["expires_at"].is_number_integer()) {
        throw InvalidArgumentError("The stored OneDrive sign-in cannot be read — sign in again");
    }
    _access = text_member(cache, "access_token");
    _refresh = text_member(cache, "refresh_token");
    _expires_at = QDateTime::fromSecsSinceEpoch(cache["expires_at"].get<std::int64_t>(), Qt::UTC);
    _scope = text_member(cache, "scope");
}

// Gives a token with more than RENEW_AHEAD left, renewing first when there is none. A forced
// renewal skips the age test, for a token Graph has refused although its expiry has not come.
QCoro::Task<QString> OneDriveProvider::access_token(bool force_renewal) {
    if (_refresh.isEmpty()) throw std::runtime_error("No OneDrive account — authenticate first");
    // One renewal at a time: a request that finds one running waits for its outcome.
    while (_renewing) {
        QCoro::Task<> step = pause(POLL_STEP);
        co_await std::move(step);
        // The renewal just waited for counts as the forced one. If it brought a token that passes
        // the age test below, that token is returned instead of being renewed again.
        force_renewal = false;
    }
    const bool fresh = !_access.isEmpty() && _expires_at.isValid() &&
                       QDateTime::currentDateTimeUtc().secsTo(_expires_at) >
                           std::chrono::duration_cast<std::chrono::seconds>(RENEW_AHEAD).count();
    // A copy: GCC 12 moves from a member named in co_return.
    if (fresh && !force_renewal) {
        const QString token = _access;
        co_return token;
    }
    // Asked again because the wait above may have seen the sign-in cleared, by a refused renewal
    // or by disconnect().
    if (_refresh.isEmpty()) throw std::runtime_error("No OneDrive account — authenticate first");
    // Nothing suspends between the loop's last look at the flag and this line, so two waiting
    // requests cannot both go on to renew.
    _renewing = true;
    try {
        QCoro::Task<> renewing = renew();
        co_await std::move(renewing);
    } catch (...) {
        // The flag must fall on failure too, or later calls would wait in the loop above without
        // end.
        _renewing = false;
        throw;
    }
    _renewing = false;
    const QString token = _access;
    co_return token;
}

// Returns with new tokens stored or raises. The kind of exception matters to graph_renewing():
// IoError means the service was not reached, runtime_error that it gave no token.
QCoro::Task<> OneDriveProvider::renew() {
    const QByteArray form = form_body(
        {{"grant_type", "refresh_token"}, {"client_id", _client_id}, {"refresh_token", _refresh}, {"scope", SCOPE}});
    QCoro::Task<ReplyPtr> posting = post_identity(QStringLiteral("/oauth2/v2.0/token"), form);
    ReplyPtr reply = co_await std::move(posting);
    const QByteArray body = answer_body(*reply);
    const nlohmann::json answer = parse_object(body);
    if (http_status(*reply) == 200 && !text_member(answer, "access_token").isEmpty()) {
        take_token_answer(body);
        tokens_changed();
        co_return;
    }
    // Without a refresh token is_authenticated() turns false and no further renewal is sent. Other
    // refusals keep the tokens, so a later request can try again.
    if (text_member(answer, "error") == QLatin1String("invalid_grant")) {
        // The grant was revoked or expired: only a new sign-in helps.
        _access.clear();
        _refresh.clear();
        _expires_at = {};
        onedrive_provider_log.warning("OneDrive refused the stored sign-in");
    } else if (is_transport_failure(*reply)) {
        throw IoError("OneDrive token renewal failed: " + transport_error(*reply));
    }
    throw std::runtime_error("Token acquisition failed — re-authenticate required");
}

// The token comes as an argument instead of being read from _access, so graph_renewing() knows
// which one a 401 was about.
QCoro::Task<ReplyPtr> OneDriveProvider::send_graph(QByteArray method, QUrl url, QByteArray body,
                                                   QByteArray content_type, QString token, DownloadSink* sink) {
    QNetworkRequest request = provider_request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    if (!content_type.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, content_type);
    QNetworkReply* sent = nullptr;
    if (method == "GET") {
        sent = http_client().get(request);
    } else if (method == "PUT") {
        sent = http_client().put(request, body);
    } else if (method == "POST") {
        sent = http_client().post(request, body);
    } else {
        sent = http_client().sendCustomRequest(request, method, body);
    }
    ReplyPtr reply(track(sent));
    // On a retry the same sink is attached to the new reply, before any of its body can arrive.
    if (sink) sink->attach(*reply);
    QCoro::Task<> finished = await_reply(*reply);
    co_await std::move(finished);
    // A cut connection goes back to graph(), which tries again.
    raise_unless_transient_cut(*reply, QStringLiteral("OneDrive request failed"));
    co_return reply;
}

QCoro::Task<ReplyPtr> OneDriveProvider::graph(QByteArray method, QUrl url, QByteArray body, QByteArray content_type,
                                              DownloadSink* sink, bool upload) {
    RetriedRequest request;
    // Each attempt asks access_token() anew through graph_renewing(), so a token that ages during
    // a retry wait is replaced before the next attempt. The sink is held by pointer and must
    // outlive them all.
    request.send_once = [this, method, url, body, content_type, sink] {
        return graph_renewing(method, url, body, content_type, sink);
    };
    // A download's 500 is as passing as an upload's: both move a file's content.
    request.is_transient_refusal = [this, passing = upload || sink != nullptr](QNetworkReply& reply) {
        return is_transient_refusal(reply, passing);
    };
    request.failure = QStringLiteral("OneDrive request failed");
    request.on_retry = [](const QNetworkReply& reply, bool cut, std::chrono::milliseconds wait) {
        if (cut) {
            onedrive_provider_log.info("OneDrive request cut (%s); sending again in %d ms", transport_error(reply),
                                       int(wait.count()));
        } else {
            onedrive_provider_log.info("OneDrive answered %d; sending again in %d ms", http_status(reply),
                                       int(wait.count()));
        }
    };
    QCoro::Task<ReplyPtr> sending = send_with_retries(request_retry(), std::move(request));
    ReplyPtr reply = co_await std::move(sending);
    co_return reply;
}

// Makes at most two exchanges: the request, and one repeat after a 401. A second 401 is returned
// to the caller as it is.
QCoro::Task<ReplyPtr> OneDriveProvider::graph_renewing(QByteArray method, QUrl url, QByteArray body,
                                                       QByteArray content_type, DownloadSink* sink) {
    QCoro::Task<QString> getting = access_token(false);
    const QString token = co_await std::move(getting);
    QCoro::Task<ReplyPtr> sending = send_graph(method, url, body, content_type, token, sink);
    ReplyPtr reply = co_await std::move(sending);
    if (http_status(*reply) != 401) co_return reply;
    QString renewed;
    // Example: sent with T1 and refused while another request stored T2. T2 is tried at once, and
    // no second renewal is spent.
    if (!_access.isEmpty() && _access != token) {
        renewed = _access;  // another request renewed it meanwhile: only repeated
    } else {
        try {
            QCoro::Task<QString> renewing = access_token(true);
            renewed = co_await std::move(renewing);
        } catch (const IoError&) {
            // A network failure during the renewal is passed on as such, so that it does not look
            // like a refused sign-in.
            throw;
        } catch (const std::runtime_error&) {
            co_return reply;  // the 401 stands
        }
    }
    reply.reset();
    QCoro::Task<ReplyPtr> again = send_graph(method, url, body, content_type, renewed, sink);
    ReplyPtr retried = co_await std::move(again);
    co_return retried;
}

// Graph addresses an item by path between colons: "/Notes/a.txt" with the suffix ":/content" ends
// in "/me/drive/root:/Notes/a.txt:/content". The root folder has no such form, so callers build
// its children URL themselves. The path is encoded before it is joined, hence fromEncoded().
QUrl OneDriveProvider::item_url(const QString& remote_path, const QString& suffix) const {
    const QByteArray text = _endpoints.graph.toUtf8() +
                            "/me/drive/root:" + encoded_path(normalized_remote_path(remote_path)) + suffix.toUtf8();
    return QUrl::fromEncoded(text);
}

// Creates the last level of the path alone; its parent has to exist. A failure is logged and not
// raised, so a normal return does not prove that the folder is there.
QCoro::Task<> OneDriveProvider::create_folder(QString folder) {
    const QString path = normalized_remote_path(folder);
    if (path == QLatin1String("/")) co_return;  // the drive's root always exists
    QCoro::Task<ReplyPtr> looking = graph("GET", item_url(path, {}), {}, {});
    ReplyPtr found = co_await std::move(looking);
    if (http_status(*found) == 200) co_return;
    found.reset();

    const qsizetype slash = path.lastIndexOf('/');
    const QString name = path.mid(slash + 1);
    // "/Marivelt/notes" splits into the name "notes" and the parent "/Marivelt"; for "/Marivelt"
    // the slash is at 0 and the parent is the root.
    const QString parent = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    nlohmann::ordered_json request;
    request["name"] = name.toStdString();
    request["folder"] = nlohmann::ordered_json::object();
    // Asks Graph to answer 409 for a name already taken instead of renaming the new folder.
    request["@microsoft.graph.conflictBehavior"] = "fail";
    const QUrl url = parent == QLatin1String("/")
                         ? QUrl::fromEncoded(_endpoints.graph.toUtf8() + "/me/drive/root/children")
                         : item_url(parent, QStringLiteral(":/children"));
    const QByteArray body = QByteArray::fromStdString(spaced_json(request));
    QCoro::Task<ReplyPtr> creating = graph("POST", url, body, "application/json");
    ReplyPtr created = co_await std::move(creating);
    const int status = http_status(*created);
    // A 409 counts as success: something of that name appeared between the look-up and this
    // request.
    if (status == 200 || status == 201 || status == 409) {
        onedrive_provider_log.info("OneDrive folder ensured: %s", path);
    } else {
        onedrive_provider_log.error("Failed to create folder: %s", refusal_text(*created));
    }
}

QCoro::Task<> OneDriveProvider::upload_file(QString local_path, QString remote_path) {
    // Read before anything is sent, so a local file that cannot be opened raises without a
    // request.
    const QByteArray content = read_whole_file(local_path);
    const QString path = normalized_remote_path(remote_path);
    // The PUT creates the file or replaces its content, so sending it again after a cut connection
    // ends in the same state.
    QCoro::Task<ReplyPtr> sending =
        graph("PUT", item_url(path, QStringLiteral(":/content")), content, "application/octet-stream", nullptr, true);
    ReplyPtr reply = co_await std::move(sending);
    const int status = http_status(*reply);
    if (status != 200 && status != 201) {
        throw IoError(QStringLiteral("Upload failed (%1): %2").arg(status).arg(refusal_reason(*reply)));
    }
    onedrive_provider_log.info("Uploaded to OneDrive: %s", path);
}

QCoro::Task<> OneDriveProvider::download_file(QString remote_path, QString local_path) {
    const QString path = normalized_remote_path(remote_path);
    // Lives in this coroutine's frame until the download ends, which is what lets the requests
    // below hold it by pointer and reference.
    DownloadSink sink(local_path);
    QCoro::Task<ReplyPtr> getting = graph("GET", item_url(path, QStringLiteral(":/content")), {}, {}, &sink);
    ReplyPtr reply = co_await std::move(getting);
    // The loop below follows redirects from 301 to 308 except 304, which names no new place. It
    // takes five at most; a status that is still a redirect after that fails the 200 check and
    // raises.
    int status = http_status(*reply);
    // The content lives on a download host; a new GET without our credentials follows.
    for (int hop = 0; hop < 5 && status >= 301 && status <= 308 && status != 304; ++hop) {
        // Worked out before the reply is released, as both the Location header and the base URL
        // for a relative one come from it.
        const QUrl target = reply->url().resolved(reply->header(QNetworkRequest::LocationHeader).toUrl());
        reply.reset();
        QCoro::Task<ReplyPtr> fetching = fetch_download(target, sink);
        reply = co_await std::move(fetching);
        status = http_status(*reply);
    }
    // A missing file has its own exception, so callers can tell it from a failed transfer.
    if (status == 404) throw RemoteFileNotFound(path);
    if (status != 200)
        throw IoError(QStringLiteral("Download failed (%1): %2").arg(status).arg(refusal_reason(*reply)));
    QCoro::Task<> finishing = finish_download(sink, *reply);
    co_await std::move(finishing);
    onedrive_provider_log.info("Downloaded from OneDrive: %s", path);
}

QCoro::Task<ReplyPtr> OneDriveProvider::fetch_download(QUrl target, DownloadSink& sink) {
    // The download host is asked without our credentials; it is cut or busy as often as Graph.
    RetriedRequest request;
    // The sink is captured by reference, which holds because download_file() owns it and waits for
    // this task to end.
    request.send_once = [this, target, &sink] { return fetch_download_once(target, sink); };
    request.is_transient_refusal = [this](QNetworkReply& reply) { return is_transient_refusal(reply, true); };
    request.failure = QStringLiteral("OneDrive download failed");
    request.on_retry = [](const QNetworkReply&, bool cut, std::chrono::milliseconds wait) {
        onedrive_provider_log.info("OneDrive download host %s; asking again in %d ms",
                                   cut ? QStringLiteral("cut the transfer") : QStringLiteral("refused the transfer"),
                                   int(wait.count()));
    };
    QCoro::Task<ReplyPtr> sending = send_with_retries(request_retry(), std::move(request));
    ReplyPtr reply = co_await std::move(sending);
    co_return reply;
}

// One plain GET without the bearer header. A further redirect comes back as an ordinary reply for
// the loop in download_file().
QCoro::Task<ReplyPtr> OneDriveProvider::fetch_download_once(QUrl target, DownloadSink& sink) {
    ReplyPtr reply(track(http_client().get(provider_request(target))));
    sink.attach(*reply);
    QCoro::Task<> finished = await_reply(*reply);
    co_await std::move(finished);
    raise_unless_transient_cut(*reply, QStringLiteral("OneDrive download failed"));
    co_return reply;
}

// A 404 means there is no such item and gives nullopt; other failures raise, so a refused look-up
// is not mistaken for a missing file.
QCoro::Task<std::optional<RemoteFileInfo>> OneDriveProvider::get_file_info(QString remote_path) {
    const QString path = normalized_remote_path(remote_path);
    QCoro::Task<ReplyPtr> getting = graph("GET", item_url(path, {}), {}, {});
    ReplyPtr reply = co_await std::move(getting);
    const int status = http_status(*reply);
    if (status == 404) co_return std::nullopt;
    if (status != 200)
        throw IoError(QStringLiteral("OneDrive look-up failed (%1): %2").arg(status).arg(refusal_reason(*reply)));
    const nlohmann::json item = parse_object(answer_body(*reply));
    // Carries the path as the caller wrote it, not the normalized one used for the request.
    RemoteFileInfo info{remote_path};
    info.size = size_member(item);
    info.modified = time_member(item, "lastModifiedDateTime");
    if (item.contains("file") && item["file"].is_object() && item["file"].contains("hashes")) {
        const nlohmann::json& hashes = item["file"]["hashes"];
        QString hash = text_member(hashes, "sha256Hash");
        // The SHA-256 comes first because content_hash() computes that one. With neither hash the
        // field stays unset.
        if (hash.isEmpty()) hash = text_member(hashes, "quickXorHash");
        if (!hash.isEmpty()) info.hash = hash;
    }
    co_return info;
}

// The SHA-256 as Graph reports it, in upper case. An account whose files carry only a
// quickXorHash never matches this, and its runs download to compare as before.
std::optional<QString> OneDriveProvider::content_hash(const QByteArray& bytes) const {
    return QString::fromLatin1(sha256_bytes(bytes).toHex().toUpper());
}

// A request that is not answered with 200 gives an empty list, so an empty result does not prove
// that the folder is empty.
QCoro::Task<QList<RemoteFileInfo>> OneDriveProvider::list_files(QString folder) {
    const QString path = normalized_remote_path(folder);
    const QUrl url = path == QLatin1String("/")
                         ? QUrl::fromEncoded(_endpoints.graph.toUtf8() + "/me/drive/root/children")
                         : item_url(path, QStringLiteral(":/children"));
    QCoro::Task<ReplyPtr> getting = graph("GET", url, {}, {});
    ReplyPtr reply = co_await std::move(getting);
    QList<RemoteFileInfo> files;
    if (http_status(*reply) != 200) co_return files;
    const nlohmann::json answer = parse_object(answer_body(*reply));
    if (!answer.contains("value") || !answer["value"].is_array()) co_return files;
    // Empty for the root, so a child reads "/a.txt" and not "//a.txt"; under "/Marivelt" it reads
    // "/Marivelt/a.txt".
    const QString prefix = path == QLatin1String("/") ? QString() : path;
    for (const nlohmann::json& child : answer["value"]) {
        if (!child.is_object()) continue;
        files.append(RemoteFileInfo{prefix + "/" + text_member(child, "name"), size_member(child)});
    }
    co_return files;
}

// Forgets the sign-in on this side alone; no request goes to the service. The tokens are cleared
// before close() can suspend, so a request waiting in access_token() finds no refresh token and
// raises.
QCoro::Task<> OneDriveProvider::disconnect() {
    _access.clear();
    _refresh.clear();
    _expires_at = {};
    _scope.clear();
    QCoro::Task<> closing = close();
    co_await std::move(closing);
    onedrive_provider_log.info("OneDrive disconnected");
}

}  // namespace marivelt
