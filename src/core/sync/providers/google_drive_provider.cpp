#include "core/sync/providers/google_drive_provider.h"

#include "core/sync/providers/download_sink.h"

#include "core/sync/providers/pkce.h"
#include "core/sync/providers/service_refusal.h"
#include "utils/errors.h"
#include "utils/logger.h"
#include "utils/spaced_json.h"

#include <openssl/rand.h>

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkReply>

#include <cstring>

namespace marivelt {

namespace {

const Logger google_drive_provider_log("marivelt.core.sync.providers.google_drive_provider");

QString last_segment(const QString& remote_path) {
    return remote_path.mid(remote_path.lastIndexOf('/') + 1);
}

QByteArray random_boundary() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw StateError("No random source for the upload");
    return "marivelt_" + QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex();
}

// What stands before and after the file's bytes in a multipart upload.
struct MultipartFrame {
    QByteArray head;
    QByteArray tail;
};

MultipartFrame multipart_frame(const QByteArray& boundary, const QString& name, const QString& folder_id) {
    nlohmann::ordered_json metadata;
    metadata["name"] = name.toStdString();
    metadata["parents"] = nlohmann::ordered_json::array({folder_id.toStdString()});
    return {"--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" +
                QByteArray::fromStdString(spaced_json(metadata)) + "\r\n--" + boundary +
                "\r\nContent-Type: application/octet-stream\r\n\r\n",
            "\r\n--" + boundary + "--"};
}

// The file read straight into its place in the body, so a large file is held once.
QByteArray framed_file(const QString& path, const MultipartFrame& frame) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw IoError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    }
    const qint64 size = file.size();
    QByteArray body(frame.head.size() + size + frame.tail.size(), Qt::Uninitialized);
    std::memcpy(body.data(), frame.head.constData(), frame.head.size());
    if (file.read(body.data() + frame.head.size(), size) != size || !file.atEnd()) {
        throw IoError(QStringLiteral("Cannot read %1: it changed while it was read").arg(path));
    }
    std::memcpy(body.data() + frame.head.size() + size, frame.tail.constData(), frame.tail.size());
    return body;
}

}  // namespace

QString drive_query_literal(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    escaped.replace(QLatin1String("'"), QLatin1String("\\'"));
    return "'" + escaped + "'";
}

GoogleDriveProvider::GoogleDriveProvider(QString client_id, QString client_secret, QString redirect_uri,
                                         std::optional<QString> proxy_url, GoogleDriveEndpoints endpoints)
    : OAuthCodeProvider(std::move(proxy_url)),
      _client_id(std::move(client_id)),
      _client_secret(std::move(client_secret)),
      _redirect_uri(std::move(redirect_uri)),
      _endpoints(std::move(endpoints)),
      _verifier(make_pkce_verifier()) {}

QString GoogleDriveProvider::get_auth_url(const QString& state) {
    return _endpoints.authorization + "?client_id=" + _client_id + "&redirect_uri=" + _redirect_uri +
           "&response_type=code&scope=" + _endpoints.scope + "&access_type=offline&prompt=consent&state=" + state +
           "&code_challenge=" + pkce_challenge(_verifier) + "&code_challenge_method=S256";
}

QCoro::Task<bool> GoogleDriveProvider::authenticate(const QString& auth_code) {
    QList<QPair<QString, QString>> fields = {{"code", auth_code},
                                             {"client_id", _client_id},
                                             {"client_secret", _client_secret},
                                             {"redirect_uri", _redirect_uri},
                                             {"grant_type", "authorization_code"},
                                             {"code_verifier", _verifier}};
    QCoro::Task<ReplyPtr> posting = post_form(QUrl(_endpoints.token), fields);
    ReplyPtr reply = co_await std::move(posting);
    if (http_status(*reply) != 200) {
        google_drive_provider_log.error("Google auth failed: %s", answer_text(*reply));
        co_return false;
    }
    if (!take_token_answer(*reply)) {
        google_drive_provider_log.error("Google auth failed: %s", QStringLiteral("no access token in the answer"));
        co_return false;
    }
    google_drive_provider_log.info("Google Drive authenticated");
    co_return true;
}

QCoro::Task<bool> GoogleDriveProvider::refresh_token() {
    if (_refresh.isEmpty()) co_return false;
    QList<QPair<QString, QString>> fields = {{"client_id", _client_id},
                                             {"client_secret", _client_secret},
                                             {"refresh_token", _refresh},
                                             {"grant_type", "refresh_token"}};
    QCoro::Task<ReplyPtr> posting = post_form(QUrl(_endpoints.token), fields);
    ReplyPtr reply = co_await std::move(posting);
    if (http_status(*reply) != 200) co_return false;
    const bool taken = take_token_answer(*reply);
    co_return taken;
}

QUrl GoogleDriveProvider::files_query(const QString& q, const QString& fields) const {
    return QUrl::fromEncoded(_endpoints.api.toUtf8() + "/files?q=" + QUrl::toPercentEncoding(q) +
                             "&fields=" + QUrl::toPercentEncoding(fields));
}

QCoro::Task<QString> GoogleDriveProvider::first_id(QString q, QString fields) {
    QCoro::Task<ReplyPtr> asking = send("GET", files_query(q, fields), {}, {});
    ReplyPtr reply = co_await std::move(asking);
    const int status = http_status(*reply);
    // Only an answered, empty list means "not there": anything else would make a
    // second folder or a duplicate file.
    if (status != 200) {
        throw IoError(QStringLiteral("Google Drive look-up failed (%1): %2").arg(status).arg(refusal_reason(*reply)));
    }
    const nlohmann::json answer = json_object_of(answer_body(*reply));
    if (!answer.contains("files") || !answer["files"].is_array()) {
        throw IoError("Google Drive look-up failed: the answer has no file list");
    }
    if (answer["files"].empty()) co_return QString();
    const QString id = json_text(answer["files"][0], "id");
    co_return id;
}

QCoro::Task<QString> GoogleDriveProvider::folder_id() {
    if (!_folder_id.isEmpty()) {
        const QString known = _folder_id;
        co_return known;
    }
    const QString q = QStringLiteral("name=%1 and mimeType='%2' and trashed=false")
                          .arg(drive_query_literal(FOLDER_NAME), QLatin1String(FOLDER_TYPE));
    QCoro::Task<QString> looking = first_id(q, QStringLiteral("files(id,name)"));
    QString id = co_await std::move(looking);
    if (id.isEmpty()) {
        nlohmann::ordered_json metadata;
        metadata["name"] = FOLDER_NAME;
        metadata["mimeType"] = FOLDER_TYPE;
        const QByteArray body = QByteArray::fromStdString(spaced_json(metadata));
        QCoro::Task<ReplyPtr> creating =
            send("POST", QUrl(_endpoints.api + "/files"), body, {{"Content-Type", "application/json"}});
        ReplyPtr reply = co_await std::move(creating);
        id = json_text(json_object_of(answer_body(*reply)), "id");
        if (id.isEmpty()) {
            throw IoError(
                QStringLiteral("Cannot create the Google Drive folder (%1): %2")
                    .arg(http_status(*reply))
                    .arg(http_status(*reply) == 200 ? QStringLiteral("the answer has no id") : refusal_reason(*reply)));
        }
    }
    _folder_id = id;
    co_return id;
}

QByteArray GoogleDriveProvider::multipart_body(const QByteArray& boundary, const QString& name,
                                               const QString& folder_id, const QByteArray& content) {
    const MultipartFrame frame = multipart_frame(boundary, name, folder_id);
    return frame.head + content + frame.tail;
}

QCoro::Task<> GoogleDriveProvider::create_folder(QString) {
    QCoro::Task<QString> ensuring = folder_id();
    co_await std::move(ensuring);
}

QCoro::Task<> GoogleDriveProvider::upload_file(QString local_path, QString remote_path) {
    QCoro::Task<QString> ensuring = folder_id();
    const QString folder = co_await std::move(ensuring);
    const QString name = last_segment(remote_path);
    const QString q = QStringLiteral("name=%1 and %2 in parents and trashed=false")
                          .arg(drive_query_literal(name), drive_query_literal(folder));
    QCoro::Task<QString> looking = first_id(q, QStringLiteral("files(id)"));
    const QString id = co_await std::move(looking);
    ReplyPtr reply;
    if (!id.isEmpty()) {
        const QUrl url(_endpoints.upload + "/files/" + id + "?uploadType=media");
        QCoro::Task<ReplyPtr> patching = send("PATCH", url, read_local_file(local_path),
                                              {{"Content-Type", "application/octet-stream"}}, nullptr, true);
        reply = co_await std::move(patching);
        if (http_status(*reply) != 200) throw IoError("Upload failed: " + refusal_text(*reply));
    } else {
        const QByteArray boundary = random_boundary();
        const QByteArray body = framed_file(local_path, multipart_frame(boundary, name, folder));
        const QUrl url(_endpoints.upload + "/files?uploadType=multipart");
        QCoro::Task<ReplyPtr> posting =
            send("POST", url, body, {{"Content-Type", "multipart/related; boundary=" + boundary}}, nullptr, true);
        reply = co_await std::move(posting);
        const int status = http_status(*reply);
        if (status != 200 && status != 201) throw IoError("Upload failed: " + refusal_text(*reply));
    }
    google_drive_provider_log.info("Uploaded to Google Drive: %s", name);
}

QCoro::Task<> GoogleDriveProvider::download_file(QString remote_path, QString local_path) {
    QCoro::Task<QString> ensuring = folder_id();
    const QString folder = co_await std::move(ensuring);
    const QString name = last_segment(remote_path);
    const QString q = QStringLiteral("name=%1 and %2 in parents and trashed=false")
                          .arg(drive_query_literal(name), drive_query_literal(folder));
    QCoro::Task<QString> looking = first_id(q, QStringLiteral("files(id)"));
    const QString id = co_await std::move(looking);
    if (id.isEmpty()) throw RemoteFileNotFound(remote_path);
    DownloadSink sink(local_path);
    QCoro::Task<ReplyPtr> getting = send("GET", QUrl(_endpoints.api + "/files/" + id + "?alt=media"), {}, {}, &sink);
    ReplyPtr reply = co_await std::move(getting);
    const int status = http_status(*reply);
    if (status == 404) throw RemoteFileNotFound(remote_path);
    if (status != 200)
        throw IoError(QStringLiteral("Download failed (%1): %2").arg(status).arg(refusal_reason(*reply)));
    sink.finish(*reply);
    google_drive_provider_log.info("Downloaded from Google Drive: %s", name);
}

QCoro::Task<std::optional<RemoteFileInfo>> GoogleDriveProvider::get_file_info(QString remote_path) {
    QCoro::Task<QString> ensuring = folder_id();
    const QString folder = co_await std::move(ensuring);
    const QString q = QStringLiteral("name=%1 and %2 in parents and trashed=false")
                          .arg(drive_query_literal(last_segment(remote_path)), drive_query_literal(folder));
    QCoro::Task<QString> looking = first_id(q, QStringLiteral("files(id)"));
    const QString id = co_await std::move(looking);
    if (id.isEmpty()) co_return std::nullopt;
    const QUrl url(_endpoints.api + "/files/" + id + "?fields=id,name,size,modifiedTime,md5Checksum");
    QCoro::Task<ReplyPtr> getting = send("GET", url, {}, {});
    ReplyPtr reply = co_await std::move(getting);
    const int status = http_status(*reply);
    if (status == 404) co_return std::nullopt;
    if (status != 200)
        throw IoError(QStringLiteral("Google Drive look-up failed (%1): %2").arg(status).arg(refusal_reason(*reply)));
    const nlohmann::json item = json_object_of(answer_body(*reply));
    RemoteFileInfo info{remote_path, json_size(item), json_time(item, "modifiedTime")};
    const QString md5 = json_text(item, "md5Checksum");
    if (!md5.isEmpty()) info.hash = md5;
    co_return info;
}

bool GoogleDriveProvider::is_transient_refusal(QNetworkReply& reply, bool upload) {
    if (OAuthCodeProvider::is_transient_refusal(reply, upload)) return true;
    if (http_status(reply) != 403) return false;
    const nlohmann::json answer = json_object_of(answer_body(reply));
    const auto error = answer.find("error");
    if (error == answer.end() || !error->is_object() || !error->contains("errors") || !(*error)["errors"].is_array())
        return false;
    for (const nlohmann::json& entry : (*error)["errors"]) {
        if (!entry.is_object()) continue;
        const QString reason = json_text(entry, "reason");
        if (reason == QLatin1String("userRateLimitExceeded") || reason == QLatin1String("rateLimitExceeded"))
            return true;
    }
    return false;
}

// Qt's MD5 is as fast as OpenSSL's.
std::optional<QString> GoogleDriveProvider::content_hash(const QByteArray& bytes) const {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QCoro::Task<QList<RemoteFileInfo>> GoogleDriveProvider::list_files(QString folder) {
    QCoro::Task<QString> ensuring = folder_id();
    const QString id = co_await std::move(ensuring);
    const QString q = QStringLiteral("%1 in parents and trashed=false").arg(drive_query_literal(id));
    QCoro::Task<ReplyPtr> asking = send("GET", files_query(q, QStringLiteral("files(id,name,size)")), {}, {});
    ReplyPtr reply = co_await std::move(asking);
    QList<RemoteFileInfo> files;
    if (http_status(*reply) != 200) co_return files;
    const nlohmann::json answer = json_object_of(answer_body(*reply));
    if (!answer.contains("files") || !answer["files"].is_array()) co_return files;
    const QString prefix = normalized_remote_path(folder) == "/" ? QString() : normalized_remote_path(folder);
    for (const nlohmann::json& entry : answer["files"]) {
        if (entry.is_object()) files.append(RemoteFileInfo{prefix + "/" + json_text(entry, "name"), json_size(entry)});
    }
    co_return files;
}

QCoro::Task<> GoogleDriveProvider::disconnect() {
    forget_tokens();
    _folder_id.clear();
    QCoro::Task<> closing = close();
    co_await std::move(closing);
    google_drive_provider_log.info("Google Drive disconnected");
}

}  // namespace marivelt
