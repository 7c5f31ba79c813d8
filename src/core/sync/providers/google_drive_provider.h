#pragma once

#include "core/sync/providers/oauth_code_provider.h"

#include "cloud_endpoints.h"

namespace marivelt {

struct GoogleDriveEndpoints {
    QString authorization = QStringLiteral(MARIVELT_GOOGLE_AUTH_HOST "/o/oauth2/v2/auth");
    QString token = QStringLiteral(MARIVELT_GOOGLE_TOKEN_HOST "/token");
    QString api = QStringLiteral(MARIVELT_GOOGLE_API_HOST "/drive/v3");
    QString upload = QStringLiteral(MARIVELT_GOOGLE_API_HOST "/upload/drive/v3");
    QString scope = QStringLiteral(MARIVELT_GOOGLE_API_HOST "/auth/drive.file");
};

// Google Drive through the Drive API v3. Every file lives by its name alone in one
// application folder "Marivelt"; the folder part of a remote path plays no part.
// Sign-in is the authorization-code flow with PKCE and the loopback redirect.
class GoogleDriveProvider : public OAuthCodeProvider {
public:
    static constexpr const char* FOLDER_NAME = "Marivelt";
    static constexpr const char* FOLDER_TYPE = "application/vnd.google-apps.folder";

    explicit GoogleDriveProvider(QString client_id, QString client_secret = {},
                                 QString redirect_uri = QStringLiteral("http://localhost:8765/callback"),
                                 std::optional<QString> proxy_url = std::nullopt, GoogleDriveEndpoints endpoints = {});

    QString get_auth_url(const QString& state) override;
    QCoro::Task<bool> authenticate(const QString& auth_code) override;
    QCoro::Task<bool> refresh_token() override;

    QCoro::Task<> upload_file(QString local_path, QString remote_path) override;
    QCoro::Task<> download_file(QString remote_path, QString local_path) override;
    QCoro::Task<std::optional<RemoteFileInfo>> get_file_info(QString remote_path) override;
    std::optional<QString> content_hash(const QByteArray& bytes) const override;
    // Drive also throttles with 403 and a rate-limit reason.
    bool is_transient_refusal(QNetworkReply& reply, bool upload) override;
    QCoro::Task<QList<RemoteFileInfo>> list_files(QString folder) override;
    QCoro::Task<> create_folder(QString folder) override;
    QCoro::Task<> disconnect() override;

    QString provider_name() const override { return QStringLiteral("Google Drive"); }
    QString connectivity_check_url() const override { return _endpoints.api + QStringLiteral("/about?fields=user"); }

    // The body of a new file's upload for a given boundary.
    static QByteArray multipart_body(const QByteArray& boundary, const QString& name, const QString& folder_id,
                                     const QByteArray& content);

private:
    QCoro::Task<QString> folder_id();
    // The oldest file a files query answers (earliest creation, then smallest id), or
    // empty; a refused query raises.
    QCoro::Task<QString> first_id(QString q);
    QCoro::Task<> replace_content(QString id, QString local_path);
    QCoro::Task<> remove_duplicate(QString id);
    QUrl files_query(const QString& q, const QString& fields) const;

    QString _client_id;
    QString _client_secret;
    QString _redirect_uri;
    GoogleDriveEndpoints _endpoints;
    QString _verifier;
    QString _folder_id;
};

// A name as a Drive query literal: quotes and backslashes escaped.
QString drive_query_literal(const QString& text);

}  // namespace marivelt
