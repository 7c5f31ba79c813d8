#pragma once

#include "core/sync/providers/remote_file_info.h"
#include "core/sync/providers/request_retry.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;

namespace marivelt {

class DownloadSink;

// The pair a provider hands out to be persisted, and takes back unchanged.
struct ProviderTokens {
    QString access;
    QString refresh;
    bool operator==(const ProviderTokens&) const = default;
};

// The one seam between the sync engine and a cloud storage service. File operations are
// tasks on the GUI thread; sign-in state and tokens are plain calls. A missing file is
// reported by RemoteFileNotFound alone (download) or an empty answer (get_file_info);
// every other failure raises. Providers are held in std::shared_ptr, so a step that
// took the current one keeps it alive even when the settings page drops it meanwhile.
class AbstractCloudProvider {
public:
    // Called with the new pair whenever the provider renewed its tokens by itself.
    using TokensChangedHook = std::function<void(const ProviderTokens&)>;
    // Runs blocking work off the GUI thread and resumes once it is done.
    using BlockingRunner = std::function<QCoro::Task<>(std::function<void()>)>;

    explicit AbstractCloudProvider(std::optional<QString> proxy_url = std::nullopt);
    virtual ~AbstractCloudProvider();

    AbstractCloudProvider(const AbstractCloudProvider&) = delete;
    AbstractCloudProvider& operator=(const AbstractCloudProvider&) = delete;

    const std::optional<QString>& proxy_url() const { return _proxy_url; }

    // The provider's own HTTP client, made on first use and again after close(). It
    // carries the provider's proxy, or explicitly none: the system's proxy is never used.
    QNetworkAccessManager& http_client();
    // Registers a request of this provider's client, so that close() can abort it.
    QNetworkReply* track(QNetworkReply* reply);
    // Aborts the requests still pending, then releases the client once control is back
    // in the event loop (a reply's awaiter may still be inside its signal). A second
    // call does nothing.
    virtual QCoro::Task<> close();

    virtual bool is_authenticated() = 0;
    virtual std::optional<ProviderTokens> get_tokens() const = 0;
    virtual void set_tokens(const QString& access_token, const QString& refresh_token) = 0;

    // Authorization-code flow; only the redirect-flow providers implement them.
    virtual QString get_auth_url(const QString& state);
    virtual QCoro::Task<bool> authenticate(const QString& auth_code);
    virtual QCoro::Task<bool> refresh_token();

    // Sends the whole local file; the remote file is created or replaced.
    virtual QCoro::Task<> upload_file(QString local_path, QString remote_path) = 0;
    // Reads the whole answer, then creates or replaces the local file; on any failure the
    // local file keeps its content. RemoteFileNotFound when there is no such file.
    virtual QCoro::Task<> download_file(QString remote_path, QString local_path) = 0;
    virtual QCoro::Task<std::optional<RemoteFileInfo>> get_file_info(QString remote_path) = 0;
    // The hash get_file_info would report for a file holding `bytes`, computed here without
    // asking the service, so a run can tell the cloud still holds what it uploaded; none
    // when this provider cannot know it (the caller then downloads to compare). Safe to
    // call from any thread.
    virtual std::optional<QString> content_hash(const QByteArray& bytes) const;
    virtual QCoro::Task<QList<RemoteFileInfo>> list_files(QString folder) = 0;
    // Succeeds also when the folder exists.
    virtual QCoro::Task<> create_folder(QString folder) = 0;
    // Forgets the tokens and closes the client.
    virtual QCoro::Task<> disconnect() = 0;

    virtual QString provider_name() const = 0;
    virtual QString connectivity_check_url() const = 0;

    void set_tokens_changed_hook(TokensChangedHook hook) { _tokens_changed = std::move(hook); }
    // Where a download's file is synced to disk, which for a large file takes long: the
    // engine gives its worker pool. Without one the work runs in place.
    void set_blocking_runner(BlockingRunner runner) { _blocking = std::move(runner); }
    // The total time one request may take; tests shorten it.
    void set_transfer_deadline(int milliseconds) { _transfer_deadline_ms = milliseconds; }

    // The waits of refused requests that are worth another try; the engine gives each run
    // a fresh budget of them, tests give it a clock.
    RequestRetry& request_retry() { return _retry; }
    // Whether a refusal is worth another try: throttling and brief outages, which a
    // service may also say in a body of its own.
    virtual bool is_transient_refusal(QNetworkReply& reply, bool upload);

protected:
    // Concrete providers call this after they renewed their tokens.
    void tokens_changed();
    // Takes the rest of a finished download into its sink and puts the file in place, the
    // sync to disk through the blocking runner.
    QCoro::Task<> finish_download(DownloadSink& sink, QNetworkReply& reply);

private:
    std::optional<QString> _proxy_url;
    QNetworkAccessManager* _client = nullptr;
    QList<QPointer<QNetworkReply>> _pending;
    TokensChangedHook _tokens_changed;
    BlockingRunner _blocking;
    int _transfer_deadline_ms;
    RequestRetry _retry;
};

using CloudProviderPtr = std::shared_ptr<AbstractCloudProvider>;

}  // namespace marivelt
