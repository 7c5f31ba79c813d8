/*
 * Keeps files in one Google Drive folder, where names are not unique and files are addressed by
 * id. Uploads, downloads and look-ups therefore first get the folder from folder_id(), which
 * caches it, and then the file's id from first_id(). Several devices may create the same name at
 * once, so after creating something the code looks again, settles on the oldest and removes its
 * own copy. Tokens come from authenticate() and refresh_token(), and disconnect() drops them along
 * with the cached folder.
 */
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

// Gives "b.txt" for "/a/b.txt". Without a slash, lastIndexOf() returns -1 and the whole string is
// kept. The directories are dropped, so two remote paths with the same last segment mean the same
// Drive file.
QString last_segment(const QString& remote_path) {
    return remote_path.mid(remote_path.lastIndexOf('/') + 1);
}

// The boundary must not occur inside the file, or the body would be split there. 24 random bytes
// make that practically impossible, and the result, 9 + 48 = 57 characters, stays within the 70
// that MIME allows.
QByteArray random_boundary() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw StateError("No random source for the upload");
    return "marivelt_" + QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex();
}

// What stands before and after the file's bytes in a multipart upload.
struct MultipartFrame {
    // The head runs from the JSON part to the blank line after the second part's header, so the
    // file's first byte follows it directly.
    QByteArray head;
    QByteArray tail;
};

MultipartFrame multipart_frame(const QByteArray& boundary, const QString& name, const QString& folder_id) {
    nlohmann::ordered_json metadata;
    metadata["name"] = name.toStdString();
    metadata["parents"] = nlohmann::ordered_json::array({folder_id.toStdString()});
    // The metadata part has to come before the content. The line break ahead of each later
    // boundary belongs to the boundary and not to the part, so the stored file gains no bytes.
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
    // The size is read once and fixes the layout: with a head of 200 bytes, a file of 1000 and a
    // tail of 60, the body has 1260 bytes, the file starts at 200 and the tail at 1200.
    const qint64 size = file.size();
    // May stay uninitialized because the head, the file and the tail together cover it fully; a
    // short read throws before the body is returned.
    QByteArray body(frame.head.size() + size + frame.tail.size(), Qt::Uninitialized);
    std::memcpy(body.data(), frame.head.constData(), frame.head.size());
    // A short read means the file shrank or failed, and bytes left over mean it grew. Either would
    // upload a mix of two states, so both are refused.
    if (file.read(body.data() + frame.head.size(), size) != size || !file.atEnd()) {
        throw IoError(QStringLiteral("Cannot read %1: it changed while it was read").arg(path));
    }
    std::memcpy(body.data() + frame.head.size() + size, frame.tail.constData(), frame.tail.size());
    return body;
}

}  // namespace

// Backslashes are doubled first. The other way round, the backslash put before a quote would
// itself be doubled, and the quote would end the literal early. The name it's becomes 'it\'s'.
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

// Google gives a refresh token only for offline access, and on a repeated sign-in only when
// consent is asked for again; without these two parameters refresh_token() could be left with
// nothing to send.
QString GoogleDriveProvider::get_auth_url(const QString& state) {
    return _endpoints.authorization + "?client_id=" + _client_id + "&redirect_uri=" + _redirect_uri +
           "&response_type=code&scope=" + _endpoints.scope + "&access_type=offline&prompt=consent&state=" + state +
           "&code_challenge=" + pkce_challenge(_verifier) + "&code_challenge_method=S256";
}

// The verifier is made once per provider object, so the code must be exchanged by the object whose
// get_auth_url() the user followed.
QCoro::Task<bool> GoogleDriveProvider::authenticate(const QString& auth_code) {
    QList<QPair<QString, QString>> fields = {{"code", auth_code}, {"client_id", _client_id}};
    // A client registered without a secret is refused when an empty one is sent.
    if (!_client_secret.isEmpty()) fields.append({"client_secret", _client_secret});
    fields.append(
        {{"redirect_uri", _redirect_uri}, {"grant_type", "authorization_code"}, {"code_verifier", _verifier}});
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
    // Without a refresh token no request is sent.
    if (_refresh.isEmpty()) co_return false;
    QList<QPair<QString, QString>> fields = {{"client_id", _client_id}};
    if (!_client_secret.isEmpty()) fields.append({"client_secret", _client_secret});
    fields.append({{"refresh_token", _refresh}, {"grant_type", "refresh_token"}});
    QCoro::Task<ReplyPtr> posting = post_form(QUrl(_endpoints.token), fields);
    ReplyPtr reply = co_await std::move(posting);
    if (http_status(*reply) != 200) co_return false;
    const bool taken = take_token_answer(*reply);
    co_return taken;
}

// Both values are percent-encoded before the address is parsed, so a name such as "a&b" arrives as
// "a%26b" and does not start a new parameter.
QUrl GoogleDriveProvider::files_query(const QString& q, const QString& fields) const {
    return QUrl::fromEncoded(_endpoints.api.toUtf8() + "/files?q=" + QUrl::toPercentEncoding(q) +
                             "&fields=" + QUrl::toPercentEncoding(fields));
}

// Returns the id of the one match that counts, or an empty string when there is none. A refusal or
// an answer without a list throws, so callers may take empty as proof of absence and create the
// item.
QCoro::Task<QString> GoogleDriveProvider::first_id(QString q) {
    // Ordered by creation, and the oldest taken: two devices that made the same folder or
    // file at once both settle on the one made first.
    const QUrl url =
        QUrl::fromEncoded(files_query(q, QStringLiteral("files(id,createdTime)")).toEncoded() + "&orderBy=createdTime");
    QCoro::Task<ReplyPtr> asking = send("GET", url, {}, {});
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
    // The same rule on every device: the earliest creation, then the smaller id; an entry
    // without a readable time comes after those with one.
    struct Candidate {
        QString id;
        std::optional<QDateTime> created;
    };
    // Compared here because the server's sorting does not say which of two equal times comes
    // first. With "k" and "x" created at the same instant, "k" wins on every device.
    const auto before = [](const Candidate& a, const Candidate& b) {
        if (a.created.has_value() != b.created.has_value()) return a.created.has_value();
        if (a.created && *a.created != *b.created) return *a.created < *b.created;
        return a.id < b.id;
    };
    std::optional<Candidate> oldest;
    for (const nlohmann::json& entry : answer["files"]) {
        if (!entry.is_object()) continue;
        Candidate candidate{json_text(entry, "id"), json_time(entry, "createdTime")};
        // Without an id the entry cannot be addressed, and its empty string would win a tie over a
        // real one.
        if (candidate.id.isEmpty()) continue;
        if (!oldest || before(candidate, *oldest)) oldest = std::move(candidate);
    }
    const QString id = oldest ? oldest->id : QString();
    co_return id;
}

// Callers run this after they have settled on the older item, so a failure is logged and does not
// undo that result.
QCoro::Task<> GoogleDriveProvider::remove_duplicate(QString id) {
    // Best effort: a duplicate left behind is never chosen again, by anyone.
    try {
        QCoro::Task<ReplyPtr> deleting = send("DELETE", QUrl(_endpoints.api + "/files/" + id), {}, {});
        ReplyPtr reply = co_await std::move(deleting);
        const int status = http_status(*reply);
        // 404 counts as done: the duplicate is already gone.
        if (status != 204 && status != 200 && status != 404)
            google_drive_provider_log.warning("Could not remove the duplicate %s: %s", id, refusal_text(*reply));
    } catch (const std::exception& error) {
        google_drive_provider_log.warning("Could not remove the duplicate %s: %s", id, error.what());
    }
}

// Finds the folder or makes it, then looks again. If devices A and B both find none, A makes one
// at 10:00:00 and B at 10:00:01, then B's second look returns A's folder; B removes its own and
// both use the same one.
QCoro::Task<QString> GoogleDriveProvider::folder_id() {
    // Kept until disconnect() clears it, so later operations need no look-up.
    if (!_folder_id.isEmpty()) {
        const QString known = _folder_id;
        co_return known;
    }
    // The type keeps an ordinary file of the same name from being taken for the folder, and the
    // last condition leaves out a folder in the trash.
    const QString q = QStringLiteral("name=%1 and mimeType='%2' and trashed=false")
                          .arg(drive_query_literal(FOLDER_NAME), QLatin1String(FOLDER_TYPE));
    QCoro::Task<QString> looking = first_id(q);
    QString id = co_await std::move(looking);
    if (id.isEmpty()) {
        nlohmann::ordered_json metadata;
        metadata["name"] = FOLDER_NAME;
        metadata["mimeType"] = FOLDER_TYPE;
        const QByteArray body = QByteArray::fromStdString(spaced_json(metadata));
        QCoro::Task<ReplyPtr> creating =
            send("POST", QUrl(_endpoints.api + "/files"), body, {{"Content-Type", "application/json"}});
        ReplyPtr reply = co_await std::move(creating);
        const QString made = json_text(json_object_of(answer_body(*reply)), "id");
        // Judged by the id and not by the status, because without an id nothing can be put into
        // the folder.
        if (made.isEmpty()) {
            throw IoError(
                QStringLiteral("Cannot create the Google Drive folder (%1): %2")
                    .arg(http_status(*reply))
                    .arg(http_status(*reply) == 200 ? QStringLiteral("the answer has no id") : refusal_reason(*reply)));
        }
        reply.reset();
        // Another device may have made one at the same moment: look again and take the
        // oldest, as that device does.
        QCoro::Task<QString> again = first_id(q);
        const QString oldest = co_await std::move(again);
        // An empty second look may only mean that the list does not show the new folder yet, so
        // the one just made is used.
        id = oldest.isEmpty() ? made : oldest;
        if (id != made) {
            google_drive_provider_log.info("Another device made the Google Drive folder first: using it");
            QCoro::Task<> removing = remove_duplicate(made);
            co_await std::move(removing);
        }
    }
    // Stored only when the steps above have succeeded; after an exception it stays empty and the
    // next call starts over.
    _folder_id = id;
    co_return id;
}

// Builds the same frame around bytes already in memory, while upload_file() has framed_file() read
// the file into place and spares the extra copy.
QByteArray GoogleDriveProvider::multipart_body(const QByteArray& boundary, const QString& name,
                                               const QString& folder_id, const QByteArray& content) {
    const MultipartFrame frame = multipart_frame(boundary, name, folder_id);
    return frame.head + content + frame.tail;
}

// The path is ignored because there is a single folder; this only makes sure it exists.
QCoro::Task<> GoogleDriveProvider::create_folder(QString) {
    QCoro::Task<QString> ensuring = folder_id();
    co_await std::move(ensuring);
}

// An existing file gets new content under its old id, so other devices keep finding it; only a
// name not found creates a file. Creating without the look-up would add a second file of the same
// name, which Drive allows.
QCoro::Task<> GoogleDriveProvider::upload_file(QString local_path, QString remote_path) {
    QCoro::Task<QString> ensuring = folder_id();
    const QString folder = co_await std::move(ensuring);
    const QString name = last_segment(remote_path);
    // Both values go into one arg() call, which replaces them in a single pass. Chained calls
    // would put the folder id into a name that contains "%2".
    const QString q = QStringLiteral("name=%1 and %2 in parents and trashed=false")
                          .arg(drive_query_literal(name), drive_query_literal(folder));
    QCoro::Task<QString> looking = first_id(q);
    const QString id = co_await std::move(looking);
    if (!id.isEmpty()) {
        QCoro::Task<> replacing = replace_content(id, local_path);
        co_await std::move(replacing);
    } else {
        const QByteArray boundary = random_boundary();
        const QByteArray body = framed_file(local_path, multipart_frame(boundary, name, folder));
        const QUrl url(_endpoints.upload + "/files?uploadType=multipart");
        QCoro::Task<ReplyPtr> posting =
            send("POST", url, body, {{"Content-Type", "multipart/related; boundary=" + boundary}}, nullptr, true);
        ReplyPtr reply = co_await std::move(posting);
        const int status = http_status(*reply);
        if (status != 200 && status != 201) throw IoError("Upload failed: " + refusal_text(*reply));
        const QString made = json_text(json_object_of(answer_body(*reply)), "id");
        reply.reset();
        // Two uploads of a new name at once make two files of that name: every device
        // reads the oldest, so this content goes there and the newer copy goes away.
        QCoro::Task<QString> again = first_id(q);
        const QString oldest = co_await std::move(again);
        // Both ids are needed: without its own there is nothing to remove, and an empty second
        // look shows no rival. The content is written to the older file before the duplicate is
        // removed, so if the write throws, the duplicate still holds it.
        if (!made.isEmpty() && !oldest.isEmpty() && oldest != made) {
            google_drive_provider_log.info("Another device made %s first: writing into it", name);
            QCoro::Task<> replacing = replace_content(oldest, local_path);
            co_await std::move(replacing);
            QCoro::Task<> removing = remove_duplicate(made);
            co_await std::move(removing);
        }
    }
    google_drive_provider_log.info("Uploaded to Google Drive: %s", name);
}

// Sends only the bytes, so name, folder and id stay as they are. The local file is read anew here,
// also when upload_file() comes this way after losing the race.
QCoro::Task<> GoogleDriveProvider::replace_content(QString id, QString local_path) {
    const QUrl url(_endpoints.upload + "/files/" + id + "?uploadType=media");
    QCoro::Task<ReplyPtr> patching =
        send("PATCH", url, read_local_file(local_path), {{"Content-Type", "application/octet-stream"}}, nullptr, true);
    ReplyPtr reply = co_await std::move(patching);
    if (http_status(*reply) != 200) throw IoError("Upload failed: " + refusal_text(*reply));
}

QCoro::Task<> GoogleDriveProvider::download_file(QString remote_path, QString local_path) {
    QCoro::Task<QString> ensuring = folder_id();
    const QString folder = co_await std::move(ensuring);
    const QString name = last_segment(remote_path);
    const QString q = QStringLiteral("name=%1 and %2 in parents and trashed=false")
                          .arg(drive_query_literal(name), drive_query_literal(folder));
    QCoro::Task<QString> looking = first_id(q);
    const QString id = co_await std::move(looking);
    if (id.isEmpty()) throw RemoteFileNotFound(remote_path);
    // Outlives the reply, being declared first. Until finish_download() the local file is
    // untouched, so the exceptions below leave the old copy in place.
    DownloadSink sink(local_path);
    QCoro::Task<ReplyPtr> getting = send("GET", QUrl(_endpoints.api + "/files/" + id + "?alt=media"), {}, {}, &sink);
    ReplyPtr reply = co_await std::move(getting);
    const int status = http_status(*reply);
    // The file was there at the look-up but has been removed since, which is the same to the
    // caller as never finding it.
    if (status == 404) throw RemoteFileNotFound(remote_path);
    if (status != 200)
        throw IoError(QStringLiteral("Download failed (%1): %2").arg(status).arg(refusal_reason(*reply)));
    QCoro::Task<> finishing = finish_download(sink, *reply);
    co_await std::move(finishing);
    google_drive_provider_log.info("Downloaded from Google Drive: %s", name);
}

// Absent is answered in two places, when the look-up finds no id and when the file vanishes before
// its details are read. Other refusals throw, so nothing returned means that the file is not
// there.
QCoro::Task<std::optional<RemoteFileInfo>> GoogleDriveProvider::get_file_info(QString remote_path) {
    QCoro::Task<QString> ensuring = folder_id();
    const QString folder = co_await std::move(ensuring);
    const QString q = QStringLiteral("name=%1 and %2 in parents and trashed=false")
                          .arg(drive_query_literal(last_segment(remote_path)), drive_query_literal(folder));
    QCoro::Task<QString> looking = first_id(q);
    const QString id = co_await std::move(looking);
    if (id.isEmpty()) co_return std::nullopt;
    // Drive sends size, time and checksum only when they are named here.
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
    // Drive has no checksum for its own document types; the hash then stays unset.
    if (!md5.isEmpty()) info.hash = md5;
    co_return info;
}

// Adds Drive's rate limits to what the base already takes as transient. Drive reports them as 403,
// the status it also uses for missing permission, so only the reason tells them apart:
// "userRateLimitExceeded" gives true, "insufficientFilePermissions" false.
bool GoogleDriveProvider::is_transient_refusal(QNetworkReply& reply, bool upload) {
    if (OAuthCodeProvider::is_transient_refusal(reply, upload)) return true;
    if (http_status(reply) != 403) return false;
    const nlohmann::json answer = json_object_of(answer_body(reply));
    const auto error = answer.find("error");
    // Each level is checked before it is indexed, since [] on a constant JSON object requires the
    // key to exist.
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
    // Lower-case hexadecimal, the form of Drive's md5Checksum, so the two can be compared as
    // strings.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Lists the one Drive folder whatever path is given; the path only prefixes the names. A refused
// listing gives an empty list, but a failure in folder_id() still throws.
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
    // The root becomes an empty prefix, so a file is "/a.txt" and not "//a.txt"; for "/notes" it
    // is "/notes/a.txt".
    const QString prefix = normalized_remote_path(folder) == "/" ? QString() : normalized_remote_path(folder);
    for (const nlohmann::json& entry : answer["files"]) {
        if (entry.is_object()) files.append(RemoteFileInfo{prefix + "/" + json_text(entry, "name"), json_size(entry)});
    }
    co_return files;
}

QCoro::Task<> GoogleDriveProvider::disconnect() {
    forget_tokens();
    // The id belongs to the account signed out of; kept, it would point the next account at a
    // folder that is not its own.
    _folder_id.clear();
    QCoro::Task<> closing = close();
    co_await std::move(closing);
    google_drive_provider_log.info("Google Drive disconnected");
}

}  // namespace marivelt
