#pragma once

#include "support/http_test_server.h"

#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace marivelt::test {

// A loopback stand-in for the cloud services, over files held in memory: the identity
// platform's device-code and token endpoints under "/consumers" and a subset of Graph
// under "/v1.0". Knobs make it answer 401 once, fail look-ups, redirect downloads to a
// second host on 127.0.0.2, and script the device-code polling.
class FakeCloudService {
public:
    FakeCloudService();

    HttpTestServer& server() { return _server; }
    HttpTestServer& download_host() { return _download_host; }
    QString graph_base() const;
    QString authority() const;

    // Files by normalised remote path; folders implied or made by POST.
    QMap<QString, QByteArray> files;
    QSet<QString> folders{QStringLiteral("/")};

    // Device-code polling: one answer per poll ("authorization_pending", "slow_down",
    // "authorization_declined", "expired_token"; "" signs in), then success.
    QStringList poll_script;
    QList<QDateTime> poll_times;
    int device_interval_seconds = 0;

    // Tokens: each grant issues "access-N" and "refresh-N"; a renewal rotates both.
    QString access_token;
    QSet<QString> valid_refresh_tokens;
    int access_lifetime_seconds = 3600;
    int renewals = 0;
    void revoke_grant() { valid_refresh_tokens.clear(); }

    // Faults.
    int unauthorized_answers = 0;       // Graph requests answered 401 before any check
    bool fail_lookups = false;          // item look-ups answer 500
    bool redirect_downloads = false;    // content GETs answer 302 to the download host
    bool chunked_downloads = false;     // content GETs sent with chunked transfer coding
    qint64 cut_downloads_after = -1;    // content GETs reset after this many body bytes
    qint64 stall_downloads_after = -1;  // content GETs fall silent after this many body bytes

    int graph_requests(const QByteArray& method) const;

    // Google Drive under "/drive/v3", "/upload/drive/v3" and the token endpoint "/google/token".
    struct DriveItem {
        QString name;
        QString parent;
        QString mime_type;
        QByteArray content;
    };
    QMap<QString, DriveItem> drive_items;  // by id
    QString google_access;
    QSet<QString> google_refresh_tokens;
    QString google_auth_code = QStringLiteral("good-code");
    QString google_base() const { return _server.url({}).toString(); }
    // Dropbox under "/dropbox-api" and "/dropbox-content", over `files` and `folders`.
    QString dropbox_access;
    QSet<QString> dropbox_refresh_tokens;
    QStringList dropbox_args;  // the Dropbox-API-Arg headers as sent
    int revocations = 0;
    // The item of a name in the application folder, or null.
    const DriveItem* drive_file(const QString& name) const;

private:
    HttpTestResponse identity(const HttpTestRequest& request);
    HttpTestResponse graph(const HttpTestRequest& request);
    HttpTestResponse issue_tokens();
    HttpTestResponse google(const HttpTestRequest& request);
    HttpTestResponse google_token(const HttpTestRequest& request);
    HttpTestResponse dropbox(const HttpTestRequest& request);
    bool bearer_refused(const HttpTestRequest& request, const QString& token);
    QByteArray item_json(const QString& path) const;

    HttpTestServer _server;
    HttpTestServer _download_host;
    int _issued = 0;
};

}  // namespace marivelt::test
