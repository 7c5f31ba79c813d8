/*
 * The shared part of the cloud providers: it makes the HTTP client on demand, watches over its
 * requests and puts finished downloads in place. A request passed to track() gets a total time
 * limit and is remembered for close() or the destructor to abort. After close() the next
 * http_client() call makes a new client. The sign-in methods here raise until a provider overrides
 * them.
 */
#include "core/sync/providers/abstract_cloud_provider.h"

#include "core/sync/providers/download_sink.h"
#include "core/sync/providers/provider_http.h"
#include "utils/errors.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include <stdexcept>

namespace marivelt {

namespace {

// A missing or blank address gives an explicit NoProxy, and an address without a port uses 8080.
QNetworkProxy proxy_for(const std::optional<QString>& proxy_url) {
    if (!proxy_url || proxy_url->trimmed().isEmpty()) return QNetworkProxy(QNetworkProxy::NoProxy);
    const QUrl url(proxy_url->trimmed());
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, url.host(), static_cast<quint16>(url.port(8080)));
    if (!url.userName().isEmpty()) proxy.setUser(url.userName());
    if (!url.password().isEmpty()) proxy.setPassword(url.password());
    return proxy;
}

class NotImplementedError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

}  // namespace

AbstractCloudProvider::AbstractCloudProvider(std::optional<QString> proxy_url)
    : _proxy_url(std::move(proxy_url)), _transfer_deadline_ms(PROVIDER_TRANSFER_DEADLINE_MS) {}

// Covers a provider dropped without close(): pending requests are aborted before their client is
// scheduled for deletion.
AbstractCloudProvider::~AbstractCloudProvider() {
    for (const QPointer<QNetworkReply>& reply : _pending) {
        if (reply) reply->abort();
    }
    if (_client) _client->deleteLater();
}

QNetworkAccessManager& AbstractCloudProvider::http_client() {
    if (!_client) {
        _client = new QNetworkAccessManager();
        _client->setTransferTimeout(PROVIDER_TRANSFER_TIMEOUT_MS);
        _client->setProxy(proxy_for(_proxy_url));
    }
    return *_client;
}

QNetworkReply* AbstractCloudProvider::track(QNetworkReply* reply) {
    // Replies deleted since then have become null pointers; removing them here keeps the list from
    // growing with each request.
    _pending.removeAll(nullptr);
    _pending.append(reply);
    limit_error_body(*reply);
    // The client's own time-out only notices silence; a server that sends a byte now
    // and then is held to this.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply] { give_up_on(*reply, GAVE_UP_DEADLINE); });
    deadline->start(_transfer_deadline_ms);
    return reply;
}

QCoro::Task<> AbstractCloudProvider::close() {
    _retry.cancel_waits();
    // Aborting finishes a reply at once, and its awaiter may resume inside the call:
    // work on a copy, and release the client only from the event loop.
    const QList<QPointer<QNetworkReply>> pending = std::exchange(_pending, {});
    for (const QPointer<QNetworkReply>& reply : pending) {
        // Checked anew for each reply, since an awaiter resumed by an earlier abort may have
        // deleted this one.
        if (reply && reply->isRunning()) reply->abort();
    }
    // Clearing the member first makes a second call harmless.
    if (QNetworkAccessManager* client = std::exchange(_client, nullptr)) client->deleteLater();
    co_return;
}

QString AbstractCloudProvider::get_auth_url(const QString&) {
    throw NotImplementedError(provider_name().toStdString() + " has no authorization-code sign-in");
}

QCoro::Task<bool> AbstractCloudProvider::authenticate(const QString&) {
    // The co_return below makes this a coroutine, so the exception is raised where the task is
    // awaited, while get_auth_url throws at the call itself.
    throw NotImplementedError(provider_name().toStdString() + " has no authorization-code sign-in");
    co_return false;
}

QCoro::Task<bool> AbstractCloudProvider::refresh_token() {
    throw NotImplementedError(provider_name().toStdString() + " refreshes its tokens by itself");
    co_return false;
}

// Judges by the status code alone; a provider whose service explains refusals in the body
// overrides this.
bool AbstractCloudProvider::is_transient_refusal(QNetworkReply& reply, bool upload) {
    return is_transient_status(http_status(reply), upload);
}

std::optional<QString> AbstractCloudProvider::content_hash(const QByteArray&) const {
    return std::nullopt;
}

QCoro::Task<> AbstractCloudProvider::finish_download(DownloadSink& sink, QNetworkReply& reply) {
    // The reply is read here, before the runner takes over, so the work handed to another thread
    // touches only the sink.
    sink.take_rest(reply);
    if (!_blocking) {
        sink.commit();
        co_return;
    }
    // A copy, so that a hook replaced during the await does not destroy the runner at work. The
    // sink is captured by reference and must outlive this task.
    const BlockingRunner runner = _blocking;
    QCoro::Task<> committing = runner([&sink] { sink.commit(); });
    co_await std::move(committing);
}

// Does nothing without a hook or when get_tokens() has no pair to give.
void AbstractCloudProvider::tokens_changed() {
    if (!_tokens_changed) return;
    if (const std::optional<ProviderTokens> tokens = get_tokens()) _tokens_changed(*tokens);
}

}  // namespace marivelt
