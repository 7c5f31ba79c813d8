/*
 * Answers HTTP requests as Microsoft's sign-in and Graph, Google Drive and Dropbox would, from
 * state held in memory. One server hands each request to a handler by its path prefix, and a
 * second one serves the downloads that Graph redirects to. The token routes store the access token
 * they issue, and the file routes refuse a request whose bearer token differs from it. Graph and
 * Dropbox share one set of paths, while Drive items live by id in a map of their own. Counters and
 * switches shared by the handlers script refusals, broken transfers and odd answers, and many are
 * used up one request at a time.
 */
#include "support/fake_cloud_service.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace marivelt::test {

namespace {

// Decodes a form-encoded body. It is split at '&' and '=' before any decoding, so an encoded
// separator stays part of its value. A pair without '=' is dropped, and the last of several equal
// names wins.
QMap<QString, QString> form_fields(const QByteArray& body) {
    QMap<QString, QString> fields;
    for (const QByteArray& pair : body.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals < 0) continue;
        QByteArray value = pair.mid(equals + 1);
        // Plus signs turn into spaces before percent-decoding, or an encoded plus would be lost
        // too: "a+b%2Bc" gives "a b+c".
        value.replace('+', ' ');
        fields.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(pair.left(equals))),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return fields;
}

HttpTestResponse json_answer(int status, const nlohmann::json& body) {
    return HttpTestResponse::json(status, QByteArray::fromStdString(body.dump()));
}

// Every refusal made here goes out with status 400; a client has to tell them apart by the "error"
// field.
HttpTestResponse oauth_error(const char* error) {
    return json_answer(400, {{"error", error}, {"error_description", std::string("fake: ") + error}});
}

// Dropbox's content hash by its documented steps, in code of its own: a mistake the
// client's hash makes shows as a mismatch instead of being repeated here.
std::string fake_dropbox_content_hash(const QByteArray& content) {
    constexpr qsizetype block = 4 * 1024 * 1024;
    QCryptographicHash overall(QCryptographicHash::Sha256);
    // The outer hash takes the raw 32-byte digests, not their hex text. Content of 10 MiB is cut
    // into 4, 4 and 2 MiB, so 96 bytes go into it; empty content skips the loop and gives the
    // SHA-256 of no bytes.
    for (qsizetype start = 0; start < content.size(); start += block) {
        overall.addData(QCryptographicHash::hash(
            QByteArrayView(content).sliced(start, qMin(block, content.size() - start)), QCryptographicHash::Sha256));
    }
    return overall.result().toHex().toStdString();
}

// "/a/b" gives "/a", and "/a" gives "/". The root is its own parent, which is why the listings
// below leave "/" out: it would otherwise appear as its own child.
QString parent_of(const QString& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

}  // namespace

// The download host listens on a second loopback address, so a redirected download leads the
// client to another host than the API's.
FakeCloudService::FakeCloudService() : _download_host(QHostAddress(QStringLiteral("127.0.0.2"))) {
    _server.fallback([this](const HttpTestRequest& request) {
        if (request.path.startsWith("/consumers/")) return identity(request);
        if (request.path.startsWith("/v1.0/")) return graph(request);
        if (request.path == "/google/token") return google_token(request);
        if (request.path.startsWith("/dropbox-")) return dropbox(request);
        if (request.path.startsWith("/drive/v3/") || request.path.startsWith("/upload/drive/v3/"))
            return google(request);
        return HttpTestResponse::text(404, "no such service");
    });
    _download_host.fallback([this](const HttpTestRequest& request) {
        // Cuts off the "/dl" prefix and decodes the rest: "/dl/a%20b.txt" looks up "/a b.txt". The
        // prefix itself is checked in the condition below.
        const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(request.path.mid(3)));
        if (request.method != "GET" || !request.path.startsWith("/dl") || !files.contains(path)) {
            return HttpTestResponse::text(404, "gone");
        }
        HttpTestResponse response;
        response.body = files.value(path);
        // This host checks no Authorization header, and of the download switches just the scripted
        // failures apply to it.
        fail_download(response);
        return response;
    });
}

QString FakeCloudService::graph_base() const {
    return _server.url(QStringLiteral("/v1.0")).toString();
}

QString FakeCloudService::authority() const {
    return _server.url(QStringLiteral("/consumers")).toString();
}

// Returns nothing when the upload may go ahead. Callers ask before they change any state, so a
// refused upload leaves the files as they were. With refused_uploads at 2, two uploads are refused
// and the third passes, and upload_attempts has grown by 3.
std::optional<HttpTestResponse> FakeCloudService::refuse_upload() {
    ++upload_attempts;
    if (refused_uploads <= 0) return std::nullopt;
    --refused_uploads;
    HttpTestResponse response = HttpTestResponse::json(refusal_status, refusal_body);
    if (!refusal_retry_after.isEmpty())
        response.headers.append(qMakePair(QByteArray("Retry-After"), refusal_retry_after));
    return response;
}

// Takes one entry of the script for each download and leaves the response alone once the script is
// empty. An entry is either CUT or the status to answer with: CUT followed by 500 breaks the first
// download, fails the second and lets the third through. Failed downloads count as attempts too.
void FakeCloudService::fail_download(HttpTestResponse& response) {
    ++download_attempts;
    if (failing_downloads.isEmpty()) return;
    const int failure = failing_downloads.takeFirst();
    if (failure == CUT) {
        // The cut falls at half of the stored body, so 1000 bytes give 500. An empty or one-byte
        // body gives 1, never 0.
        response.cut_after = std::max<qint64>(1, response.body.size() / 2);
        return;
    }
    response.status = failure;
    response.body = "internal error";
}

// Builds the answer for file content served by the API host, for all three services. The switches
// are applied in a fixed order and later ones overwrite earlier ones, so an error status replaces
// a generated body, and a scripted failure has the last word on the status.
HttpTestResponse FakeCloudService::content_answer(const QByteArray& body) {
    HttpTestResponse response;
    response.body = body;
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream")));
    response.chunked = chunked_downloads;
    response.cut_after = cut_downloads_after;
    response.stall_after = stall_downloads_after;
    // Produces as many bytes as are asked for, whatever the offset, so a huge body never has to be
    // held in memory.
    const auto generated = [](qint64, qint64 max) { return QByteArray(max, 'x'); };
    if (drip_every_ms > 0) {
        response.piece_size = 1;
        response.piece_delay_ms = drip_every_ms;
    }
    // Zero is a valid size here and means an empty body; a negative number switches the generated
    // body off.
    if (generated_download_size >= 0) {
        response.body_source = generated;
        response.body_size = generated_download_size;
    }
    if (error_status > 0) {
        response.status = error_status;
        response.body_source = generated;
        response.body_size = error_body_size;
    }
    // In HTTP/1.1 chunked framing decides where a body ends, so the length announced beside it
    // need not match the bytes sent.
    if (announced_download_length >= 0) {
        response.chunked = true;
        response.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray::number(announced_download_length)));
    }
    // Comes last because it overwrites the status and the cut point set above.
    fail_download(response);
    return response;
}

// The answer claims to be JSON but holds nothing but spaces. Blanks are allowed before a JSON
// value, so a parser cannot reject the text before its end, and the client has to cope with the
// size itself.
HttpTestResponse FakeCloudService::generated_lookup_answer() const {
    HttpTestResponse response;
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    response.body_source = [](qint64, qint64 max) { return QByteArray(max, ' '); };
    response.body_size = lookup_answer_size;
    return response;
}

// Statuses are not looked at, so refused requests and metadata reads count as well. Requests to
// the download host do not.
int FakeCloudService::graph_requests(const QByteArray& method) const {
    int count = 0;
    for (const HttpTestRequest& request : _server.requests()) {
        if (request.path.startsWith("/v1.0/") && request.method == method) ++count;
    }
    return count;
}

// The new access token replaces the old one, which the Graph routes refuse from then on, while
// refresh tokens collect in a set. The counter is shared with the Google and Dropbox tokens, so a
// number is not used for two issues: after 4 come access-5 and refresh-5.
HttpTestResponse FakeCloudService::issue_tokens() {
    ++_issued;
    access_token = QStringLiteral("access-%1").arg(_issued);
    const QString refresh = QStringLiteral("refresh-%1").arg(_issued);
    valid_refresh_tokens.insert(refresh);
    return json_answer(200, {{"token_type", "Bearer"},
                             {"scope", "Files.ReadWrite offline_access"},
                             {"expires_in", access_lifetime_seconds},
                             {"access_token", access_token.toStdString()},
                             {"refresh_token", refresh.toStdString()}});
}

// Plays the device-code sign-in: the client fetches a code, polls the token route until tokens
// come, and later renews them with the refresh token.
HttpTestResponse FakeCloudService::identity(const HttpTestRequest& request) {
    const QMap<QString, QString> form = form_fields(request.body);
    if (request.path == "/consumers/oauth2/v2.0/devicecode") {
        if (form.value("client_id").isEmpty()) return oauth_error("invalid_client");
        return json_answer(200, {{"user_code", "FAKE-CODE"},
                                 {"device_code", "device-1"},
                                 {"verification_uri", "http://127.0.0.1/devicelogin"},
                                 {"message", "Enter FAKE-CODE"},
                                 {"interval", device_interval_seconds},
                                 {"expires_in", 900}});
    }
    if (request.path != "/consumers/oauth2/v2.0/token") return HttpTestResponse::text(404, "no route");
    const QString grant = form.value("grant_type");
    if (grant == "urn:ietf:params:oauth:grant-type:device_code") {
        // Noted before the answer is chosen, so every poll leaves a time, also one that is
        // refused.
        poll_times.append(QDateTime::currentDateTimeUtc());
        // Each poll takes one entry, sent back as its error code. An empty entry or an exhausted
        // script means the user has signed in: with "authorization_pending" alone in the script,
        // the first poll fails and the second gets tokens.
        const QString next = poll_script.isEmpty() ? QString() : poll_script.takeFirst();
        if (!next.isEmpty()) return oauth_error(next.toUtf8().constData());
        return issue_tokens();
    }
    if (grant == "refresh_token") {
        const QString refresh = form.value("refresh_token");
        // Removing the token makes it good for one renewal, so a client must keep the new one from
        // the answer. The removal runs before the scope check, so a request without offline_access
        // uses the token up too.
        if (!valid_refresh_tokens.remove(refresh) || !form.value("scope").contains("offline_access")) {
            return oauth_error("invalid_grant");
        }
        ++renewals;
        return issue_tokens();
    }
    return oauth_error("unsupported_grant_type");
}

// A path that is not among the files is described as a folder, so callers check first that it
// exists. The child count is a fixed 0, whatever the folder holds.
QByteArray FakeCloudService::item_json(const QString& path) const {
    const QByteArray content = files.value(path);
    nlohmann::json item = {{"name", path.mid(path.lastIndexOf('/') + 1).toStdString()},
                           {"size", content.size()},
                           {"lastModifiedDateTime", "2026-03-01T10:20:30Z"}};
    if (files.contains(path)) {
        item["file"] = {
            {"hashes",
             {{"sha256Hash",
               QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().toUpper().toStdString()}}}};
    } else {
        item["folder"] = {{"childCount", 0}};
    }
    return QByteArray::fromStdString(item.dump());
}

// Serves the Graph drive. The checks run in order: metadata needs no token, then come the scripted
// 401s, the bearer token, and the split of the path into item and action. A known path with an
// unsupported method or action ends in 405.
HttpTestResponse FakeCloudService::graph(const HttpTestRequest& request) {
    if (request.path == "/v1.0/$metadata" || request.path == "/v1.0/%24metadata") {
        return HttpTestResponse::text(200, "<edmx/>", "application/xml");
    }
    // Uses up one refusal per request even when the token is right, which makes a client renew a
    // token that still looks valid to it.
    if (unauthorized_answers > 0) {
        --unauthorized_answers;
        return json_answer(401, {{"error", {{"code", "InvalidAuthenticationToken"}}}});
    }
    // The empty token is refused separately, since a bare "Bearer " header would otherwise match
    // it.
    if (request.header("authorization") != "Bearer " + access_token.toUtf8() || access_token.isEmpty()) {
        return json_answer(401, {{"error", {{"code", "InvalidAuthenticationToken"}}}});
    }
    // "/v1.0/me/drive/root:{path}[:/content|:/children]" or "/v1.0/me/drive/root/children"
    QByteArray rest;
    QByteArray action;
    if (request.path == "/v1.0/me/drive/root/children") {
        action = "/children";
    } else if (request.path.startsWith("/v1.0/me/drive/root:")) {
        rest = request.path.mid(static_cast<qsizetype>(strlen("/v1.0/me/drive/root:")));
        // The split happens before decoding, so an encoded colon (%3A) in a name does not end the
        // path. For "root:/a%20b.txt:/content" the rest is "/a%20b.txt" and the action "/content";
        // without a second colon the action stays empty, which means the item itself.
        const qsizetype colon = rest.indexOf(':');
        if (colon >= 0) {
            action = rest.mid(colon + 1);
            rest = rest.left(colon);
        }
    } else {
        return HttpTestResponse::text(404, "no route");
    }
    // `rest` stays encoded, because the redirect below puts it into a URL again.
    QString path = rest.isEmpty() ? QStringLiteral("/") : QString::fromUtf8(QByteArray::fromPercentEncoding(rest));
    if (path.size() > 1 && path.endsWith('/')) path.chop(1);

    if (action.isEmpty() && request.method == "GET") {
        if (fail_lookups) return HttpTestResponse::text(500, "look-up broke");
        if (lookup_answer_size >= 0) return generated_lookup_answer();
        if (!files.contains(path) && !folders.contains(path)) {
            return json_answer(404, {{"error", {{"code", "itemNotFound"}}}});
        }
        return HttpTestResponse::json(200, item_json(path));
    }
    if (action == "/content" && request.method == "PUT") {
        if (auto refused = refuse_upload()) return *refused;
        // The parent folder must exist already; unlike the Dropbox upload, this one creates none.
        if (!folders.contains(parent_of(path))) return json_answer(404, {{"error", {{"code", "itemNotFound"}}}});
        // Read before the insert, which would make every upload look like an overwrite: 201 is for
        // a new file, 200 for a replaced one.
        const bool existed = files.contains(path);
        files.insert(path, request.body);
        return HttpTestResponse::json(existed ? 200 : 201, item_json(path));
    }
    if (action == "/content" && request.method == "GET") {
        if (!files.contains(path)) return json_answer(404, {{"error", {{"code", "itemNotFound"}}}});
        // The attempt is counted by the download host when the client follows the redirect, not
        // here, so one download is not counted twice.
        if (redirect_downloads) {
            return HttpTestResponse::redirect(302, _download_host.url("/dl" + QString::fromLatin1(rest)).toEncoded());
        }
        return content_answer(files.value(path));
    }
    if (action == "/children" && request.method == "GET") {
        if (!folders.contains(path)) return json_answer(404, {{"error", {{"code", "itemNotFound"}}}});
        nlohmann::json value = nlohmann::json::array();
        // The root already ends in a slash, so adding another would spoil the names cut out below.
        // For "/a" the prefix is "/a/", and "/a/b.txt" is listed as "b.txt".
        const QString prefix = path == "/" ? QStringLiteral("/") : path + "/";
        QStringList names;
        for (const QString& file : files.keys()) {
            if (parent_of(file) == path) names.append(file.mid(prefix.size()));
        }
        for (const QString& folder : folders) {
            if (folder != "/" && parent_of(folder) == path) names.append(folder.mid(prefix.size()));
        }
        for (const QString& name : names) {
            const QString child = prefix + name;
            // Folders are not in `files`, so the look-up yields empty content and they get size 0.
            value.push_back({{"name", name.toStdString()}, {"size", files.value(child).size()}});
        }
        return json_answer(200, {{"value", value}});
    }
    if (action == "/children" && request.method == "POST") {
        // With exceptions switched off, broken JSON gives a discarded value, which is no object
        // and gets the 400 below. The key checks matter as well: reading a missing key of a const
        // object is undefined.
        const nlohmann::json body = nlohmann::json::parse(request.body.toStdString(), nullptr, false);
        if (!body.is_object() || !body.contains("name") || !body.contains("folder")) {
            return HttpTestResponse::text(400, "bad folder body");
        }
        if (!folders.contains(path)) return json_answer(404, {{"error", {{"code", "itemNotFound"}}}});
        const QString child = (path == "/" ? QString() : path) + "/" + QString::fromStdString(body["name"]);
        // A file and a folder cannot share a name, so either one is a conflict.
        if (folders.contains(child) || files.contains(child)) {
            return json_answer(409, {{"error", {{"code", "nameAlreadyExists"}}}});
        }
        folders.insert(child);
        return HttpTestResponse::json(201, item_json(child));
    }
    return HttpTestResponse::text(405, "not allowed");
}

// True means the request must be refused. Google and Dropbox both ask here and, with Graph, draw
// on the same count of scripted 401s.
bool FakeCloudService::bearer_refused(const HttpTestRequest& request, const QString& token) {
    if (unauthorized_answers > 0) {
        --unauthorized_answers;
        return true;
    }
    return token.isEmpty() || request.header("authorization") != "Bearer " + token.toUtf8();
}

// Names need not be unique among Drive items; the first match in the map's order is returned,
// folders left out. The pointer leads into drive_items, so do not keep it across a change of that
// map.
const FakeCloudService::DriveItem* FakeCloudService::drive_file(const QString& name) const {
    for (const DriveItem& item : drive_items) {
        if (item.name == name && item.mime_type != "application/vnd.google-apps.folder") return &item;
    }
    return nullptr;
}

HttpTestResponse FakeCloudService::google_token(const HttpTestRequest& request) {
    const QMap<QString, QString> form = form_fields(request.body);
    const QString grant = form.value("grant_type");
    if (grant == "authorization_code") {
        // The verifier is judged by its length alone and is not compared with a challenge. The
        // code is not used up, so it can be exchanged again.
        if (form.value("code") != google_auth_code || form.value("code_verifier").size() != 86) {
            return oauth_error("invalid_grant");
        }
    } else if (grant == "refresh_token") {
        // The refresh token stays valid and the answer carries no new one, so the client has to
        // keep the one it has, unlike in the Microsoft sign-in above.
        if (!google_refresh_tokens.contains(form.value("refresh_token"))) return oauth_error("invalid_grant");
        ++renewals;
        google_access = QStringLiteral("g-access-%1").arg(++_issued);
        return json_answer(200, {{"access_token", google_access.toStdString()}, {"expires_in", 3600}});
    } else {
        return oauth_error("unsupported_grant_type");
    }
    google_access = QStringLiteral("g-access-%1").arg(++_issued);
    const QString refresh = QStringLiteral("g-refresh-%1").arg(_issued);
    google_refresh_tokens.insert(refresh);
    return json_answer(200, {{"access_token", google_access.toStdString()},
                             {"refresh_token", refresh.toStdString()},
                             {"expires_in", 3600}});
}

// Serves the Drive calls: search, create, delete, read, and the two kinds of upload. Items are
// addressed by id, and a name or parent is found through a search query.
HttpTestResponse FakeCloudService::google(const HttpTestRequest& request) {
    if (bearer_refused(request, google_access)) return json_answer(401, {{"error", {{"code", 401}}}});
    const QUrlQuery query(QString::fromUtf8(request.query));
    // The parameter is fetched still encoded and decoded once here, so an encoded '&' inside a
    // search text reaches the query parser intact.
    auto value = [&](const char* name) {
        return QString::fromUtf8(
            QByteArray::fromPercentEncoding(query.queryItemValue(name, QUrl::FullyEncoded).toUtf8()));
    };
    const QString folder_type = QStringLiteral("application/vnd.google-apps.folder");
    // The checksum only when asked for: hashing a large file on every look-up would make
    // the fake, not the client, the slow side of a transfer.
    const QString fields = value("fields");
    const bool with_checksum = fields.isEmpty() || fields.contains("md5Checksum");
    // Call it with an id that exists: operator[] would add an empty item for an unknown one.
    auto item_json = [&](const QString& id) {
        const DriveItem& item = drive_items[id];
        // The size is a string, as Drive sends 64-bit numbers. The creation time is 09:00 plus one
        // second per creation, so an item whose number is 90 shows 09:01:30 and later items sort
        // after earlier ones.
        nlohmann::json json{{"id", id.toStdString()},
                            {"name", item.name.toStdString()},
                            {"size", std::to_string(item.content.size())},
                            {"modifiedTime", "2026-03-01T10:20:30.000Z"},
                            {"createdTime", QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC)
                                                .addSecs(item.created)
                                                .toString(Qt::ISODateWithMs)
                                                .toStdString()}};
        if (with_checksum) {
            json["md5Checksum"] = QCryptographicHash::hash(item.content, QCryptographicHash::Md5).toHex().toStdString();
        }
        return json;
    };
    // Ids count up from the number of items, skipping any still taken after a deletion.
    auto new_id = [&] {
        // This number never goes back after a deletion, so it keeps the order of creation even
        // where an id is used again.
        ++_drive_created;
        // While the count is above zero every search comes back empty, as if new items were not
        // yet listed. At 2, the first created item stays hidden until a second one is created.
        if (drive_unlisted_creations > 0) --drive_unlisted_creations;
        // With id1 to id3 and id1 deleted, two items remain, so the search starts at id3, finds it
        // taken and returns id4.
        qsizetype next = drive_items.size() + 1;
        while (drive_items.contains(QStringLiteral("id%1").arg(next))) ++next;
        return QStringLiteral("id%1").arg(next);
    };

    if (request.path == "/drive/v3/files" && request.method == "GET") {
        if (fail_lookups) return HttpTestResponse::text(500, "look-up broke");
        if (lookup_answer_size >= 0) return generated_lookup_answer();
        // A quoted string in which a backslash protects the next character, so an escaped quote
        // does not end it. The group captures the text with its escapes still in place.
        static const QString literal = QStringLiteral("'((?:[^'\\\\]|\\\\.)*)'");
        // Three query shapes are understood, anchored at both ends. Another shape gets a 400 that
        // names the query, so a changed client query fails visibly instead of finding nothing.
        static const QRegularExpression folder_query("^name=" + literal + " and mimeType=" + literal +
                                                     " and trashed=false$");
        static const QRegularExpression name_query("^name=" + literal + " and " + literal +
                                                   " in parents and trashed=false$");
        static const QRegularExpression children_query("^" + literal + " in parents and trashed=false$");
        auto unescape = [](QString text) {
            // Undoes the escapes of the query text: "it\'s" becomes "it's" again and can be
            // compared with the stored name.
            text.replace("\\'", "'");
            text.replace("\\\\", "\\");
            return text;
        };
        const QString q = value("q");
        nlohmann::json files = nlohmann::json::array();
        if (drive_unlisted_creations > 0) return json_answer(200, {{"files", files}});
        for (auto it = drive_items.cbegin(); it != drive_items.cend(); ++it) {
            bool match = false;
            if (const auto m = folder_query.match(q); m.hasMatch()) {
                match = it->name == unescape(m.captured(1)) && it->mime_type == unescape(m.captured(2));
            } else if (const auto m = name_query.match(q); m.hasMatch()) {
                match = it->name == unescape(m.captured(1)) && it->parent == unescape(m.captured(2));
            } else if (const auto m = children_query.match(q); m.hasMatch()) {
                match = it->parent == unescape(m.captured(1));
            } else {
                return HttpTestResponse::text(400, "query not understood: " + q.toUtf8());
            }
            if (match) files.push_back(item_json(it.key()));
        }
        return json_answer(200, {{"files", files}});
    }
    if (request.path == "/drive/v3/files" && request.method == "POST") {
        const nlohmann::json body = nlohmann::json::parse(request.body.toStdString(), nullptr, false);
        // Must run before the insert, which stores the creation number that new_id() has just
        // advanced.
        const QString id = new_id();
        drive_items.insert(id, {QString::fromStdString(body.value("name", "")),
                                QString(),
                                QString::fromStdString(body.value("mimeType", "")),
                                {},
                                _drive_created});
        return json_answer(200, {{"id", id.toStdString()}});
    }
    if (request.path.startsWith("/drive/v3/files/") && request.method == "DELETE") {
        // 16 is the length of "/drive/v3/files/"; what follows is the id.
        const QString id = QString::fromUtf8(request.path.mid(16));
        if (!drive_items.remove(id)) return HttpTestResponse::text(404, "no such file");
        ++drive_deletions;
        return HttpTestResponse::text(204, "");
    }
    if (request.path.startsWith("/drive/v3/files/") && request.method == "GET") {
        const QString id = QString::fromUtf8(request.path.mid(16));
        if (!drive_items.contains(id)) return HttpTestResponse::text(404, "no such file");
        // The same path serves both: alt=media asks for the content, anything else for the
        // description.
        if (value("alt") == "media") return content_answer(drive_items[id].content);
        return json_answer(200, item_json(id));
    }
    // Stands before both upload routes, so creating and replacing draw on the same refusals, and a
    // refused one changes no item.
    if (request.path.startsWith("/upload/drive/v3/files")) {
        if (auto refused = refuse_upload()) return *refused;
    }
    if (request.path == "/upload/drive/v3/files" && request.method == "POST" && value("uploadType") == "multipart") {
        const QByteArray type = request.header("content-type");
        // Taken before the header is checked. A type without a boundary gives a meaningless value
        // here, but the test below refuses it.
        const QByteArray boundary = type.mid(type.indexOf("boundary=") + 9);
        const QByteArray head = "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n";
        const QByteArray middle = "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\n\r\n";
        const QByteArray tail = "\r\n--" + boundary + "--";
        // The body must be laid out byte for byte as head, metadata, middle, content, tail. The
        // first separator counts, so the same bytes inside the content do no harm.
        const qsizetype split = request.body.indexOf(middle);
        if (!type.startsWith("multipart/related; boundary=") || !request.body.startsWith(head) || split < 0 ||
            !request.body.endsWith(tail)) {
            return HttpTestResponse::text(400, "bad multipart body");
        }
        const QByteArray meta_text = request.body.mid(head.size(), split - head.size());
        const nlohmann::json meta = nlohmann::json::parse(meta_text.toStdString(), nullptr, false);
        if (!meta.is_object() || !meta.contains("parents")) return HttpTestResponse::text(400, "bad metadata");
        // With a head of 80 bytes and metadata of 40, the split is at 120. A middle part of 60
        // puts the content at 180, and a body of 250 with a tail of 20 leaves 50 bytes of it.
        const qsizetype start = split + middle.size();
        const QString id = new_id();
        drive_items.insert(id, {QString::fromStdString(meta.value("name", "")),
                                QString::fromStdString(meta["parents"][0].get<std::string>()), QString(),
                                request.body.mid(start, request.body.size() - tail.size() - start), _drive_created});
        return json_answer(200, {{"id", id.toStdString()}});
    }
    if (request.path.startsWith("/upload/drive/v3/files/") && request.method == "PATCH") {
        // 23 is the length of "/upload/drive/v3/files/". The content alone is replaced; id, name,
        // parent and creation number stay.
        const QString id = QString::fromUtf8(request.path.mid(23));
        if (!drive_items.contains(id) || value("uploadType") != "media") return HttpTestResponse::text(404, "no");
        drive_items[id].content = request.body;
        return json_answer(200, {{"id", id.toStdString()}});
    }
    return HttpTestResponse::text(404, "no route");
}

// Serves the token route, which needs no bearer token, then the content routes, whose arguments
// come in a header, and last the API routes that take a JSON body.
HttpTestResponse FakeCloudService::dropbox(const HttpTestRequest& request) {
    if (request.path == "/dropbox-api/oauth2/token") {
        const QMap<QString, QString> form = form_fields(request.body);
        if (form.value("grant_type") == "authorization_code") {
            if (form.value("code") != google_auth_code || form.value("code_verifier").size() != 86) {
                return oauth_error("invalid_grant");
            }
            dropbox_access = QStringLiteral("d-access-%1").arg(++_issued);
            const QString refresh = QStringLiteral("d-refresh-%1").arg(_issued);
            dropbox_refresh_tokens.insert(refresh);
            // No lifetime is given here, unlike in the renewal below, so a client has to manage
            // without one.
            return json_answer(200, {{"access_token", dropbox_access.toStdString()},
                                     {"refresh_token", refresh.toStdString()},
                                     {"token_type", "bearer"}});
        }
        if (form.value("grant_type") == "refresh_token" &&
            dropbox_refresh_tokens.contains(form.value("refresh_token"))) {
            // The refresh token stays in the set and can be used again.
            ++renewals;
            dropbox_access = QStringLiteral("d-access-%1").arg(++_issued);
            return json_answer(200, {{"access_token", dropbox_access.toStdString()}, {"expires_in", 14400}});
        }
        return oauth_error("invalid_grant");
    }
    if (bearer_refused(request, dropbox_access)) {
        return HttpTestResponse::json(401, R"({"error_summary": "expired_access_token/"})");
    }
    auto not_found = [] { return HttpTestResponse::json(409, R"({"error_summary": "path/not_found/.."})"); };
    auto argument = [&](const QByteArray& text) { return nlohmann::json::parse(text.toStdString(), nullptr, false); };
    // Dropbox writes the root as an empty path, while the maps here and parent_of() use "/".
    auto path_of = [&](const nlohmann::json& arg) {
        const QString path = QString::fromStdString(arg.value("path", std::string()));
        return path.isEmpty() ? QStringLiteral("/") : path;
    };
    if (request.path == "/dropbox-content/2/files/upload") {
        if (auto refused = refuse_upload()) return *refused;
        // Kept as sent, before it is checked, so a test can see the exact text of the header,
        // including one that is refused.
        dropbox_args.append(QString::fromLatin1(request.header("dropbox-api-arg")));
        const nlohmann::json arg = argument(request.header("dropbox-api-arg"));
        if (!arg.is_object() || arg.value("mode", "") != "overwrite") return HttpTestResponse::text(400, "bad arg");
        const QString path = path_of(arg);
        files.insert(path, request.body);
        // Missing parents are created on the way up: "/a/b/c.txt" adds "/a/b" and "/a". The loop
        // stops at the root, which it does not add.
        for (QString parent = parent_of(path); parent != "/"; parent = parent_of(parent)) folders.insert(parent);
        return json_answer(200, {{"path_display", path.toStdString()}});
    }
    if (request.path == "/dropbox-content/2/files/download") {
        dropbox_args.append(QString::fromLatin1(request.header("dropbox-api-arg")));
        const QString path = path_of(argument(request.header("dropbox-api-arg")));
        if (!files.contains(path)) return not_found();
        return content_answer(files.value(path));
    }
    if (request.path == "/dropbox-api/2/auth/token/revoke") {
        ++revocations;
        // An empty token is refused by bearer_refused(), so each later call gets a 401 until a new
        // token is issued. Refresh tokens are left alone.
        dropbox_access.clear();
        return HttpTestResponse::json(200, "null");
    }
    const nlohmann::json body = argument(request.body);
    // The remaining routes all need a JSON object, sent with exactly this content type; the
    // revocation above is handled earlier because it is not held to that.
    if (!body.is_object() || request.header("content-type") != "application/json") {
        return HttpTestResponse::text(400, "bad request body");
    }
    const QString path = path_of(body);
    if (request.path == "/dropbox-api/2/files/create_folder_v2") {
        if (folders.contains(path) || files.contains(path)) {
            return HttpTestResponse::json(409, R"({"error_summary": "path/conflict/folder/"})");
        }
        folders.insert(path);
        return json_answer(200, {{"metadata", {{"path_display", path.toStdString()}}}});
    }
    if (request.path == "/dropbox-api/2/files/get_metadata") {
        if (fail_lookups) return HttpTestResponse::text(500, "look-up broke");
        if (lookup_answer_size >= 0) return generated_lookup_answer();
        // Files alone are found here; a folder gets the same answer as a missing path.
        if (!files.contains(path)) return not_found();
        return json_answer(200, {{".tag", "file"},
                                 {"path_display", path.toStdString()},
                                 {"size", files.value(path).size()},
                                 {"server_modified", "2026-03-01T10:20:30Z"},
                                 {"content_hash", fake_dropbox_content_hash(files.value(path))}});
    }
    if (request.path == "/dropbox-api/2/files/list_folder") {
        if (!folders.contains(path)) return not_found();
        nlohmann::json entries = nlohmann::json::array();
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (parent_of(it.key()) == path) {
                entries.push_back({{".tag", "file"}, {"path_display", it.key().toStdString()}, {"size", it->size()}});
            }
        }
        for (const QString& folder : folders) {
            if (folder != "/" && parent_of(folder) == path) {
                entries.push_back({{".tag", "folder"}, {"path_display", folder.toStdString()}});
            }
        }
        // Each listing ends with a deleted entry, which the client has to leave out of what it
        // shows.
        entries.push_back({{".tag", "deleted"}, {"path_display", (path + "/gone").toStdString()}});
        return json_answer(200, {{"entries", entries}, {"has_more", false}});
    }
    return HttpTestResponse::text(404, "no route");
}

}  // namespace marivelt::test
