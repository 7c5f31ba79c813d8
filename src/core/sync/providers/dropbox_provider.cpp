/*
 * Turns file operations into requests to Dropbox and reads its answers back. Metadata requests go
 * through call() as JSON to the API host, while upload and download go to the content host with
 * their arguments in a header. Paths pass through api_path() first. Sign-in starts with
 * get_auth_url(), whose challenge must match the verifier that authenticate() sends later from the
 * same object. Upload, download and look-up throw when refused; create_folder() logs a refusal and
 * list_files() answers it with an empty list.
 */
#include "core/sync/providers/dropbox_provider.h"

#include "core/sync/providers/download_sink.h"
#include "core/sync/providers/dropbox_content_hash.h"

#include "core/sync/providers/pkce.h"
#include "core/sync/providers/service_refusal.h"
#include "utils/errors.h"
#include "utils/logger.h"
#include "utils/spaced_json.h"

#include <QNetworkReply>

namespace marivelt {

namespace {

const Logger dropbox_provider_log("marivelt.core.sync.providers.dropbox_provider");

// Dropbox names the root "", not "/".
std::string api_path(const QString& remote_path) {
    // Normalized before the comparison, so another spelling that normalizes to "/" also becomes
    // the empty root name.
    const QString path = normalized_remote_path(remote_path);
    return path == QLatin1String("/") ? std::string() : path.toStdString();
}

}  // namespace

// Only the start of the summary is compared, so whatever follows "not_found" does not matter. A
// 409 for another reason, such as a conflict, gives false and must not be read as a missing file.
bool is_dropbox_not_found(const QByteArray& answer) {
    const QString summary = json_text(json_object_of(answer), "error_summary");
    return summary.startsWith(QLatin1String("path/not_found")) ||
           summary.startsWith(QLatin1String("path_lookup/not_found"));
}

DropboxProvider::DropboxProvider(QString app_key, QString redirect_uri, std::optional<QString> proxy_url,
                                 DropboxEndpoints endpoints)
    : OAuthCodeProvider(std::move(proxy_url)),
      _app_key(std::move(app_key)),
      _redirect_uri(std::move(redirect_uri)),
      _endpoints(std::move(endpoints)),
      _verifier(make_pkce_verifier()),
      _challenge(pkce_challenge(_verifier)) {}

// Only the challenge goes into the address; the verifier stays in this object until
// authenticate(). Offline access is asked for because Dropbox otherwise gives no refresh token,
// and refresh_token() would have nothing to send.
QString DropboxProvider::get_auth_url(const QString& state) {
    return _endpoints.authorization + "?client_id=" + _app_key + "&redirect_uri=" + _redirect_uri +
           "&response_type=code&code_challenge=" + _challenge +
           "&code_challenge_method=S256&token_access_type=offline&state=" + state;
}

QCoro::Task<bool> DropboxProvider::authenticate(const QString& auth_code) {
    // The redirect address and the verifier must belong to the address the user signed in through:
    // Dropbox checks both against that first request. A provider built anew in between has another
    // verifier, and its exchange is refused.
    QList<QPair<QString, QString>> fields = {{"code", auth_code},
                                             {"grant_type", "authorization_code"},
                                             {"client_id", _app_key},
                                             {"redirect_uri", _redirect_uri},
                                             {"code_verifier", _verifier}};
    QCoro::Task<ReplyPtr> posting = post_form(QUrl(_endpoints.token), fields);
    ReplyPtr reply = co_await std::move(posting);
    if (http_status(*reply) != 200) {
        dropbox_provider_log.error("Dropbox auth failed: %s", answer_text(*reply));
        co_return false;
    }
    // A 200 alone is not enough: without an access token in the answer the sign-in counts as
    // failed.
    if (!take_token_answer(*reply)) {
        dropbox_provider_log.error("Dropbox auth failed: %s", QStringLiteral("no access token in the answer"));
        co_return false;
    }
    dropbox_provider_log.info("Dropbox authenticated");
    co_return true;
}

QCoro::Task<bool> DropboxProvider::refresh_token() {
    // Without a refresh token there is nothing to exchange, so no request is sent and the caller
    // learns that a new sign-in is needed.
    if (_refresh.isEmpty()) co_return false;
    QList<QPair<QString, QString>> fields = {
        {"grant_type", "refresh_token"}, {"refresh_token", _refresh}, {"client_id", _app_key}};
    QCoro::Task<ReplyPtr> posting = post_form(QUrl(_endpoints.token), fields);
    ReplyPtr reply = co_await std::move(posting);
    if (http_status(*reply) != 200) co_return false;
    const bool taken = take_token_answer(*reply);
    co_return taken;
}

// Both arguments are taken by value, so they live in the coroutine's frame while the request is
// under way. The status is not judged here: each caller decides what a refusal means.
QCoro::Task<ReplyPtr> DropboxProvider::call(QString endpoint, QByteArray json) {
    QCoro::Task<ReplyPtr> sending =
        send("POST", QUrl(_endpoints.api + endpoint), json, {{"Content-Type", "application/json"}});
    ReplyPtr reply = co_await std::move(sending);
    co_return reply;
}

QCoro::Task<> DropboxProvider::create_folder(QString folder) {
    const std::string path = api_path(folder);
    if (path.empty()) co_return;  // the root always exists
    nlohmann::ordered_json request;
    request["path"] = path;
    // With renaming on, Dropbox would make a second folder under another name when this one
    // exists; off, it answers 409, which is taken below as success.
    request["autorename"] = false;
    QCoro::Task<ReplyPtr> creating =
        call(QStringLiteral("/files/create_folder_v2"), QByteArray::fromStdString(spaced_json(request)));
    ReplyPtr reply = co_await std::move(creating);
    const int status = http_status(*reply);
    if (status == 200 || status == 409) co_return;
    const QString text = answer_text(*reply);
    // A conflict told with another status also means the folder is there. Other refusals are only
    // logged, so the caller goes on.
    if (text.contains(QLatin1String("conflict"), Qt::CaseInsensitive)) co_return;
    dropbox_provider_log.warning("Dropbox create_folder: %s", text);
}

QCoro::Task<> DropboxProvider::upload_file(QString local_path, QString remote_path) {
    const QByteArray content = read_local_file(local_path);
    nlohmann::ordered_json argument;
    argument["path"] = api_path(remote_path);
    // Overwriting without renaming keeps one file per path: a second upload of the same path
    // replaces the first and does not add a numbered copy. Muting spares the user a desktop
    // notification for each sync.
    argument["mode"] = "overwrite";
    argument["autorename"] = false;
    argument["mute"] = true;
    // The body of this request is the file itself, so the arguments travel as JSON in a header.
    const QByteArray header = QByteArray::fromStdString(spaced_json(argument, true));
    QCoro::Task<ReplyPtr> sending =
        send("POST", QUrl(_endpoints.content + "/files/upload"), content,
             {{"Content-Type", "application/octet-stream"}, {"Dropbox-API-Arg", header}}, nullptr, true);
    ReplyPtr reply = co_await std::move(sending);
    if (http_status(*reply) != 200) throw IoError("Upload failed: " + refusal_text(*reply));
    dropbox_provider_log.info("Uploaded to Dropbox: %s", remote_path);
}

QCoro::Task<> DropboxProvider::download_file(QString remote_path, QString local_path) {
    nlohmann::ordered_json argument;
    argument["path"] = api_path(remote_path);
    const QByteArray header = QByteArray::fromStdString(spaced_json(argument, true));
    // Declared before the reply, so it is destroyed after it. The body goes into the sink as it
    // arrives, and an exception before finish_download() leaves the local file as it was.
    DownloadSink sink(local_path);
    QCoro::Task<ReplyPtr> getting =
        send("POST", QUrl(_endpoints.content + "/files/download"), {}, {{"Dropbox-API-Arg", header}}, &sink);
    ReplyPtr reply = co_await std::move(getting);
    const int status = http_status(*reply);
    // Dropbox uses 409 for errors of the called endpoint, not only for missing files; one with
    // another cause falls through to the IoError below.
    if (status == 409) {
        const QByteArray answer = answer_body(*reply);
        if (is_dropbox_not_found(answer)) throw RemoteFileNotFound(remote_path);
    }
    if (status != 200)
        throw IoError(QStringLiteral("Download failed (%1): %2").arg(status).arg(refusal_reason(*reply)));
    QCoro::Task<> finishing = finish_download(sink, *reply);
    co_await std::move(finishing);
    dropbox_provider_log.info("Downloaded from Dropbox: %s", remote_path);
}

QCoro::Task<std::optional<RemoteFileInfo>> DropboxProvider::get_file_info(QString remote_path) {
    nlohmann::ordered_json request;
    request["path"] = api_path(remote_path);
    QCoro::Task<ReplyPtr> asking =
        call(QStringLiteral("/files/get_metadata"), QByteArray::fromStdString(spaced_json(request)));
    ReplyPtr reply = co_await std::move(asking);
    const int status = http_status(*reply);
    const QByteArray answer = answer_body(*reply);
    if (status == 409 && is_dropbox_not_found(answer)) co_return std::nullopt;
    // Any other refusal is no "missing file": the engine would overwrite the cloud's copy.
    if (status != 200) {
        throw IoError(QStringLiteral("Dropbox look-up failed (%1): %2").arg(status).arg(refusal_reason(*reply)));
    }
    const nlohmann::json item = json_object_of(answer);
    RemoteFileInfo info{remote_path, json_size(item), json_time(item, "server_modified")};
    const QString hash = json_text(item, "content_hash");
    // Left unset when the answer has no hash, so a caller can tell "unknown" from a value. When
    // present, it has the form content_hash() computes for local bytes.
    if (!hash.isEmpty()) info.hash = hash;
    co_return info;
}

std::optional<QString> DropboxProvider::content_hash(const QByteArray& bytes) const {
    return dropbox_content_hash(bytes);
}

// A refusal or an answer without entries gives an empty list, not an exception, so an empty result
// does not prove the folder is empty. get_file_info() is the one that tells absent from refused.
QCoro::Task<QList<RemoteFileInfo>> DropboxProvider::list_files(QString folder) {
    nlohmann::ordered_json request;
    request["path"] = api_path(folder);
    QCoro::Task<ReplyPtr> asking =
        call(QStringLiteral("/files/list_folder"), QByteArray::fromStdString(spaced_json(request)));
    ReplyPtr reply = co_await std::move(asking);
    QList<RemoteFileInfo> files;
    if (http_status(*reply) != 200) co_return files;
    const nlohmann::json answer = json_object_of(answer_body(*reply));
    if (!answer.contains("entries") || !answer["entries"].is_array()) co_return files;
    for (const nlohmann::json& entry : answer["entries"]) {
        // The listing mixes files with folders, told apart by ".tag"; only files are kept.
        if (!entry.is_object() || json_text(entry, ".tag") != QLatin1String("file")) continue;
        files.append(RemoteFileInfo{json_text(entry, "path_display"), json_size(entry)});
    }
    co_return files;
}

QCoro::Task<> DropboxProvider::disconnect() {
    // Revoked before forget_tokens(), as the request has to carry the very token it revokes. With
    // no access token there is nothing to revoke, and only the local steps run.
    if (!_access.isEmpty()) {
        QCoro::Task<ReplyPtr> revoking = send("POST", QUrl(_endpoints.api + "/auth/token/revoke"), {}, {});
        co_await std::move(revoking);  // its answer does not matter
    }
    forget_tokens();
    QCoro::Task<> closing = close();
    co_await std::move(closing);
    dropbox_provider_log.info("Dropbox disconnected");
}

}  // namespace marivelt
