#pragma once

#include "core/sync/providers/abstract_cloud_provider.h"
#include "core/sync/providers/provider_http.h"

#include <QFuture>
#include <QList>
#include <QPair>

#include <optional>

namespace marivelt {

class DownloadSink;

// What the authorization-code providers share: an access and a refresh token, bearer
// requests that renew the access token once after a 401 and repeat once, and the token
// endpoint's form requests.
class OAuthCodeProvider : public AbstractCloudProvider {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    explicit OAuthCodeProvider(std::optional<QString> proxy_url) : AbstractCloudProvider(std::move(proxy_url)) {}

    bool is_authenticated() override { return !_access.isEmpty(); }
    std::optional<ProviderTokens> get_tokens() const override;
    void set_tokens(const QString& access_token, const QString& refresh_token) override;

protected:
    // A bearer request; raises IoError when no HTTP answer came at all. A sink takes the
    // body of a download as it arrives. A transient refusal is sent again after a wait
    // (RequestRetry); the answer returned is the last one.
    QCoro::Task<ReplyPtr> send(QByteArray method, QUrl url, QByteArray body, Headers headers,
                               DownloadSink* sink = nullptr, bool upload = false);
    // A form POST to a token endpoint, without the bearer header.
    QCoro::Task<ReplyPtr> post_form(QUrl url, QList<QPair<QString, QString>> fields);
    // Reads a 200 token answer; false when it has no access token.
    bool take_token_answer(QNetworkReply& reply);
    void forget_tokens();

    QString _access;
    QString _refresh;

private:
    QCoro::Task<ReplyPtr> send_renewing(QByteArray method, QUrl url, QByteArray body, Headers headers,
                                        DownloadSink* sink);
    QCoro::Task<ReplyPtr> send_once(QByteArray method, QUrl url, QByteArray body, Headers headers, DownloadSink* sink);
    // Renews the pair after `refused` was refused, once for every request refused with
    // it: requests run side by side, and a renewal may retire the refresh token the
    // others would use. True when there is a newer access token to repeat with.
    QCoro::Task<bool> renew_after_refusal(QString refused);

    std::optional<QFuture<bool>> _renewal;  // the renewal under way
};

}  // namespace marivelt
