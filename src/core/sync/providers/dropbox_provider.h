/*
 * Declares the Dropbox side of the shared OAuth provider: sign-in, file operations and sign-out
 * override the base's methods, and call() serves the JSON requests among them. The file operations
 * take their strings by value, because a coroutine may outlive the caller's own.
 */
#pragma once

#include "core/sync/providers/oauth_code_provider.h"

#include "cloud_endpoints.h"

namespace marivelt {

// The addresses are grouped so that a caller can pass others to the constructor. File contents
// have a host of their own, so `content` is kept apart from `api`.
struct DropboxEndpoints {
    QString authorization = QStringLiteral(MARIVELT_DROPBOX_WEB_HOST "/oauth2/authorize");
    QString token = QStringLiteral(MARIVELT_DROPBOX_API_HOST "/oauth2/token");
    QString api = QStringLiteral(MARIVELT_DROPBOX_API_HOST "/2");
    QString content = QStringLiteral(MARIVELT_DROPBOX_CONTENT_HOST "/2");
};

// Dropbox through the API v2, files by their whole remote path. Sign-in is the
// authorization-code flow with PKCE and offline access; sign-out revokes the token.
class DropboxProvider : public OAuthCodeProvider {
public:
    explicit DropboxProvider(QString app_key, QString redirect_uri = QStringLiteral("http://localhost:8765/callback"),
                             std::optional<QString> proxy_url = std::nullopt, DropboxEndpoints endpoints = {});

    QString get_auth_url(const QString& state) override;
    QCoro::Task<bool> authenticate(const QString& auth_code) override;
    QCoro::Task<bool> refresh_token() override;

    QCoro::Task<> upload_file(QString local_path, QString remote_path) override;
    QCoro::Task<> download_file(QString remote_path, QString local_path) override;
    QCoro::Task<std::optional<RemoteFileInfo>> get_file_info(QString remote_path) override;
    std::optional<QString> content_hash(const QByteArray& bytes) const override;
    QCoro::Task<QList<RemoteFileInfo>> list_files(QString folder) override;
    QCoro::Task<> create_folder(QString folder) override;
    QCoro::Task<> disconnect() override;

    QString provider_name() const override { return QStringLiteral("Dropbox"); }
    QString connectivity_check_url() const override { return _endpoints.api + QStringLiteral("/check/user"); }

    const QString& code_verifier() const { return _verifier; }

private:
    QCoro::Task<ReplyPtr> call(QString endpoint, QByteArray json);

    QString _app_key;
    QString _redirect_uri;
    DropboxEndpoints _endpoints;
    // Must stay declared before _challenge: members are initialized in this order, and the
    // challenge is computed from the verifier.
    QString _verifier;
    QString _challenge;
};

// Whether a 409 answer of Dropbox says the path is not there.
bool is_dropbox_not_found(const QByteArray& answer);

}  // namespace marivelt
