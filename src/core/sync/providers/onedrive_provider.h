#pragma once

#include "core/sync/providers/abstract_cloud_provider.h"
#include "core/sync/providers/provider_http.h"

#include "cloud_endpoints.h"

#include <QDateTime>
#include <QString>

#include <chrono>

class QNetworkAccessManager;

namespace marivelt {

class DownloadSink;

struct OneDriveEndpoints {
    QString graph = QStringLiteral(MARIVELT_ONEDRIVE_GRAPH_BASE);
    QString authority = QStringLiteral(MARIVELT_ONEDRIVE_AUTHORITY);
};

// A device-code sign-in in progress, as the identity platform started it.
struct OneDriveDeviceFlow {
    QString user_code;
    QString verification_uri;
    QString message;
    QString device_code;
    std::chrono::milliseconds interval{std::chrono::seconds(5)};
    std::chrono::milliseconds expires_in{std::chrono::minutes(15)};
};

// OneDrive through Microsoft Graph, by path under the drive's root. Sign-in is the
// device-code flow spoken over plain HTTP; the access token is renewed with the refresh
// token shortly before it expires, and the rotated refresh token reported through the
// tokens-changed hook. Graph requests use the provider's proxy; the sign-in and token
// traffic go direct, on a client of their own.
class OneDriveProvider : public AbstractCloudProvider {
public:
    static constexpr const char* SCOPE = "Files.ReadWrite offline_access";

    explicit OneDriveProvider(QString client_id, std::optional<QString> proxy_url = std::nullopt,
                              OneDriveEndpoints endpoints = {});
    ~OneDriveProvider() override;

    QCoro::Task<OneDriveDeviceFlow> initiate_device_flow();
    // Polls at the flow's interval until the user finished, the flow expired, it was
    // refused or cancelled; every failure raises "Authentication failed: …".
    QCoro::Task<> complete_device_flow(OneDriveDeviceFlow flow);
    void cancel_device_flow();

    // Signed in means a refresh token is held; a revoked grant shows at the next request.
    bool is_authenticated() override;
    // (our own token cache as JSON, empty text)
    std::optional<ProviderTokens> get_tokens() const override;
    // Raises InvalidArgumentError for a cache text it cannot read; an empty text does nothing.
    void set_tokens(const QString& access_token, const QString& refresh_token) override;

    QCoro::Task<> close() override;
    QCoro::Task<> upload_file(QString local_path, QString remote_path) override;
    QCoro::Task<> download_file(QString remote_path, QString local_path) override;
    QCoro::Task<std::optional<RemoteFileInfo>> get_file_info(QString remote_path) override;
    std::optional<QString> content_hash(const QByteArray& bytes) const override;
    QCoro::Task<QList<RemoteFileInfo>> list_files(QString folder) override;
    QCoro::Task<> create_folder(QString folder) override;
    QCoro::Task<> disconnect() override;

    QString provider_name() const override { return QStringLiteral("OneDrive"); }
    QString connectivity_check_url() const override { return _endpoints.graph + QStringLiteral("/$metadata"); }

    // How much a "slow_down" answer adds to the polling interval.
    void set_slow_down_step(std::chrono::milliseconds step) { _slow_down_step = step; }

private:
    QNetworkAccessManager& identity_client();
    QCoro::Task<ReplyPtr> post_identity(QString path, QByteArray form);
    QCoro::Task<QString> access_token(bool force_renewal);
    QCoro::Task<> renew();
    // One Graph request with the bearer token; a 401 gets one forced renewal and one retry,
    // a transient refusal is sent again after a wait (RequestRetry). A sink takes the body
    // of a download as it arrives.
    QCoro::Task<ReplyPtr> graph(QByteArray method, QUrl url, QByteArray body, QByteArray content_type,
                                DownloadSink* sink = nullptr, bool upload = false);
    QCoro::Task<ReplyPtr> graph_renewing(QByteArray method, QUrl url, QByteArray body, QByteArray content_type,
                                         DownloadSink* sink);
    QCoro::Task<ReplyPtr> send_graph(QByteArray method, QUrl url, QByteArray body, QByteArray content_type,
                                     QString token, DownloadSink* sink);
    // A download's next hop on the download host, sent again as Graph's requests are.
    QCoro::Task<ReplyPtr> fetch_download(QUrl target, DownloadSink& sink);
    QCoro::Task<ReplyPtr> fetch_download_once(QUrl target, DownloadSink& sink);
    QUrl item_url(const QString& remote_path, const QString& suffix) const;
    void take_token_answer(const QByteArray& body);

    QString _client_id;
    OneDriveEndpoints _endpoints;
    QNetworkAccessManager* _identity = nullptr;
    QList<QPointer<QNetworkReply>> _identity_pending;

    QString _access;
    QString _refresh;
    QDateTime _expires_at;
    QString _scope;
    bool _renewing = false;
    bool _cancelled = false;
    std::chrono::milliseconds _slow_down_step{std::chrono::seconds(5)};
};

}  // namespace marivelt
