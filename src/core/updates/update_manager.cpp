/*
 * Looks for a newer release on timers, downloads its package for this platform, proves the SHA-256
 * and hands it to the installer. A check fetches the manifest, parses it on a worker and, when the
 * version is newer, keeps it in _last_manifest and emits it. A download takes its entry from the
 * manifest it is given or from the kept one, and enters the proved file in _verified. The
 * installer step accepts only paths found there, so a download must succeed first in the same run.
 * Signals after a wait are emitted only while a QPointer shows that the manager still exists.
 */
#include "core/updates/update_manager.h"

#include "base/constants.h"
#include "core/updates/manifest_reader.h"
#include "core/updates/package_fetcher.h"
#include "core/updates/release_version.h"
#include "utils/errors.h"
#include "utils/file_digest.h"
#include "utils/later_deleter.h"
#include "utils/logger.h"
#include "utils/reply_awaiter.h"
#include "utils/session_spawn.h"
#include "utils/worker_pool.h"

#include "update_source.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

namespace marivelt {

namespace {

const Logger update_manager_log("marivelt.core.update_manager");

constexpr int DEFAULT_INTERVAL_HOURS = 24;
constexpr int MIN_INTERVAL_MINUTES = 1;
constexpr int MAX_INTERVAL_MINUTES = 10080;
constexpr qint64 MANIFEST_READ_BUFFER = 64 * 1024;

// The texts for the user are UTF-8 bytes and go through QString::fromUtf8; the two prefixes are
// completed with the status or the error text.
const char* const NO_PACKAGE_TEXT = "Brak pakietu dla tej platformy.";
const char* const NO_SPACE_TEXT = "Za mało miejsca na dysku.";
const char* const DIGEST_MISMATCH_TEXT = "Weryfikacja SHA256 nie powiodła się — pobrany plik może być uszkodzony.";
const char* const HTTP_FAILURE_PREFIX = "Błąd pobierania: HTTP ";
const char* const GENERAL_FAILURE_PREFIX = "Pobieranie nie powiodło się: ";

// Clears a re-entry flag however the task ends.
class FlagGuard {
public:
    // The caller tests the flag before making a guard: a second guard on a set flag would clear it
    // while the first task still runs.
    explicit FlagGuard(bool& flag) : _flag(flag) { _flag = true; }
    ~FlagGuard() { _flag = false; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& _flag;
};

// For values already known to be text; callers test is_string first so that they can raise an
// error naming the field.
QString json_text(const Json& value) {
    return QString::fromStdString(value.get<std::string>());
}

// Gives any JSON value as text for the log, including null or a number where text was expected.
QString describe(const Json& value) {
    return QString::fromStdString(value.dump());
}

// The package's file name: the URL path's last segment, decoded, refused when it could
// name anything but a file in the download folder.
QString package_file_name(const QUrl& url) {
    // Split while still encoded, so an escaped slash stays in the segment: "/files/a%2Fb.deb"
    // gives "a%2Fb.deb", which decodes to "a/b.deb" and is refused below.
    const QString encoded = url.path(QUrl::FullyEncoded);
    const QString segment = QUrl::fromPercentEncoding(encoded.section(QLatin1Char('/'), -1).toUtf8());
    // A path that ends in a slash has an empty last segment and is refused here too.
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..") ||
        segment.contains(QLatin1Char('/')) || segment.contains(QLatin1Char('\\')) || segment.contains(QChar(0))) {
        throw InvalidArgumentError(QStringLiteral("no usable file name in %1").arg(url.toString()));
    }
    return segment;
}

// No disk holds a package this large; sizes above it are refused whatever the free-space
// figure says (or when there is none).
constexpr qint64 LARGEST_PACKAGE = qint64{1} << 50;

// Whether `free` bytes hold one and a half times `size` (exactly that is enough), for any
// pair of non-negative sizes: no product that could overflow.
bool holds_with_margin(qint64 free, qint64 size) {
    if (size > free) return false;
    const qint64 spare = free - size;
    // For a size of 100, 150 free leaves 50 spare and 50 >= 50 holds; 149 free leaves 49, and 49
    // >= 51 fails.
    return spare >= size - spare;
}

// No value means the volume gave no figure, which is different from a full disk: the caller then
// lets the download go on.
std::optional<qint64> volume_free_space(const QString& folder) {
    QStorageInfo volume(folder);
    if (!volume.isValid()) return std::nullopt;
    return volume.bytesAvailable();
}

// The folder is empty until one has been created. QDir of an empty path is the working directory,
// so without this test its contents would be deleted.
void remove_download_folder(const QString& folder) {
    if (!folder.isEmpty()) QDir(folder).removeRecursively();
}

}  // namespace

// The free-space probe and the spawn are callables in the options, so either can be replaced
// before the manager is built.
UpdateManagerOptions::UpdateManagerOptions()
    : manifest_url(QString::fromUtf8(MARIVELT_UPDATE_MANIFEST_URL)),
      free_space(volume_free_space),
      spawn([](const QStringList& argv) { return spawn_in_new_session(argv); }) {}

// Only wires the timers; no check is scheduled until start is called.
UpdateManager::UpdateManager(ConfigManager& config, WorkerPool& workers, UpdateManagerOptions options, QObject* parent)
    : QObject(parent), _config(config), _workers(workers), _options(std::move(options)) {
    // The update host is reached directly, whatever proxy the cloud sync may use.
    _network.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    _repeat_timer.setSingleShot(false);
    _first_check_timer.setSingleShot(true);
    connect(&_repeat_timer, &QTimer::timeout, this, &UpdateManager::start_timed_check);
    connect(&_first_check_timer, &QTimer::timeout, this, &UpdateManager::start_timed_check);
}

UpdateManager::~UpdateManager() = default;

// The key under which the manifest's downloads list this platform's package. An empty key makes
// get_download_info report no package.
QString UpdateManager::platform_package_key() {
#if defined(Q_OS_WIN)
    return QStringLiteral("msi");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("deb");
#else
    return {};
#endif
}

int UpdateManager::interval_minutes() const {
    // Without stored minutes the older-style hours setting is converted, and this branch does not
    // apply the minute range.
    const Json stored = _config.get("updates.check_interval_minutes");
    if (stored.is_null()) {
        // Held so that the minutes stay an int, whatever the file holds.
        const int hours = _config.get_int("updates.check_interval_hours", DEFAULT_INTERVAL_HOURS);
        // The bound is 35791394 hours, and 60 times that is 2147483640, just inside a 32-bit int.
        return std::clamp(hours, std::numeric_limits<int>::min() / 60, std::numeric_limits<int>::max() / 60) * 60;
    }
    // Only a hand-edited file holds anything else; it is used held to the range, not rewritten.
    return std::clamp(_config.get_int("updates.check_interval_minutes", DEFAULT_INTERVAL_HOURS * 60),
                      MIN_INTERVAL_MINUTES, MAX_INTERVAL_MINUTES);
}

// Turns the hours setting into stored minutes on the first run, then arms both timers. With
// auto_check off it neither writes the setting nor arms a timer.
void UpdateManager::start() {
    if (!_config.get_bool("updates.auto_check", true)) return;
    if (_config.get("updates.check_interval_minutes").is_null()) {
        _config.set("updates.check_interval_minutes", interval_minutes());
        // A failed save is only logged, as the checks can still run with the value set in memory.
        try {
            _config.save();
        } catch (const std::exception& failure) {
            update_manager_log.exception(failure, "Could not save the update check interval");
        }
    }
    // Read again after the minutes are stored, because only stored minutes are held to the range:
    // 200 hours are stored as 12000 but run as 10080.
    const int minutes = interval_minutes();
    _repeat_timer.start(std::chrono::minutes(minutes));
    // Without this timer the first check would come only after a whole interval.
    _first_check_timer.start(_options.first_check_delay);
    update_manager_log.info("Update checker started (every %d min)", minutes);
}

// Stops future checks only; a check or download already under way goes on to its end.
void UpdateManager::stop() {
    _repeat_timer.stop();
    _first_check_timer.stop();
}

// The manager is passed as a parameter because the coroutine frame keeps its own copy. A capture
// would live in the temporary lambda, which is gone once this statement ends while the task may
// still be suspended.
void UpdateManager::start_timed_check() {
    // check_for_update never raises; the task owns itself until it ends.
    [](QPointer<UpdateManager> self) -> QCoro::Task<> {
        if (self) co_await self->check_for_update();
    }(this);
}

QNetworkRequest UpdateManager::request_for(const QUrl& url) const {
    QNetworkRequest request(url);
    // Follows redirects, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (!_options.extra_ca_certificates.isEmpty()) {
        // Works on a copy of the default configuration, so the extra certificates add to the usual
        // ones and apply to this request alone.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(_options.extra_ca_certificates);
        request.setSslConfiguration(ssl);
    }
    return request;
}

// Collects the body under a size and a time limit, then parses it. The handlers only set flags and
// abort; the exceptions are raised after the wait, where the caller can receive them.
QCoro::Task<Json> UpdateManager::fetch_manifest() {
    std::unique_ptr<QNetworkReply, LaterDeleter> reply(_network.get(request_for(_options.manifest_url)));
    // Read as it arrives, so that a body past the limit is never held whole.
    reply->setReadBufferSize(MANIFEST_READ_BUFFER);
    bool timed_out = false;
    bool too_large = false;
    QByteArray body;
    QObject context;  // its end disconnects the handlers below
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &context, [&] {
        timed_out = true;
        reply->abort();
    });
    bool refused = false;
    // Connected to metaDataChanged as well as readyRead, so a wrong status or a too long announced
    // length ends the exchange before a body arrives.
    auto collect = [&] {
        if (too_large || refused) return;
        const QVariant answer = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (answer.isValid() && answer.toInt() != 200) {
            // Its body is of no use: the status says it all.
            refused = true;
            reply->abort();
            return;
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > ManifestReader::MAX_BYTES) too_large = true;
        while (!too_large && reply->bytesAvailable() > 0) {
            // One byte past the limit is enough to prove the body too large: with 1048570 bytes
            // held, at most 7 more are read, and 1048577 exceeds 1048576.
            body += reply->read(std::min<qint64>(reply->bytesAvailable(), ManifestReader::MAX_BYTES + 1 - body.size()));
            if (body.size() > ManifestReader::MAX_BYTES) too_large = true;
        }
        if (too_large) {
            body.clear();
            reply->abort();
        }
    };
    connect(reply.get(), &QNetworkReply::metaDataChanged, &context, collect);
    connect(reply.get(), &QNetworkReply::readyRead, &context, collect);
    deadline.start(_options.check_timeout);
    co_await await_reply(*reply);
    deadline.stop();

    // Tested first, since the abort leaves only a cancellation in the reply's own error.
    if (timed_out) {
        throw IoError(QStringLiteral("no answer within %1 s").arg(_options.check_timeout.count() / 1000.0));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Comes before the reply's error so that a refusal such as 404 keeps its status number.
    if (status.isValid() && status.toInt() != 200) throw HttpStatusError(status.toInt());
    if (too_large) throw InvalidArgumentError("manifest too large");
    if (reply->error() != QNetworkReply::NoError) throw IoError(reply->errorString());
    // Takes the bytes that arrived after the last readyRead; they too can pass the limit, hence
    // the second test.
    collect();
    if (too_large) throw InvalidArgumentError("manifest too large");
    // Parsed off the GUI thread; a named job, as this compiler mishandles temporaries in a co_await.
    auto parse = [body] { return ManifestReader::parse(body); };
    Json manifest = co_await _workers.run(std::move(parse));
    // The check looks up fields by key and adds one of its own, which needs an object.
    if (!manifest.is_object()) throw InvalidArgumentError("the manifest is not a JSON object");
    co_return manifest;
}

// Returns the manifest only when it offers a newer version. A check already running, an unknown
// schema, a missing version and an older one all give no value without a signal; a failure gives
// no value and emits check_failed.
QCoro::Task<std::optional<Json>> UpdateManager::check_for_update() {
    if (_checking) co_return std::nullopt;
    FlagGuard checking(_checking);
    QPointer<UpdateManager> self(this);
    try {
        Json manifest = co_await fetch_manifest();
        if (!self) co_return std::nullopt;

        const Json schema = manifest.value("schema_version", Json());
        // Both 1 and 1.0 pass; a missing schema or the text "1" does not.
        if (!schema.is_number() || schema.get<double>() != 1.0) {
            update_manager_log.warning("Unknown manifest schema: %s", describe(schema));
            co_return std::nullopt;
        }
        const Json version = manifest.value("version", Json());
        // A missing, null or empty version means nothing is on offer and ends quietly, while a
        // version of another type is an error.
        if (version.is_null()) co_return std::nullopt;
        if (!version.is_string()) throw InvalidArgumentError("the manifest's version is not text");
        const QString offered = json_text(version);
        if (offered.isEmpty()) co_return std::nullopt;

        const ReleaseVersion running = ReleaseVersion::parse(QString::fromUtf8(APP_VERSION));
        // Only a JSON true forces: a text such as "false" is no decision to force.
        const Json forced_value = manifest.value("forced", Json(false));
        bool forced = forced_value.is_boolean() && forced_value.get<bool>();
        const Json minimum = manifest.value("minimum_version", Json());
        if (!minimum.is_null()) {
            if (!minimum.is_string()) throw InvalidArgumentError("the manifest's minimum_version is not text");
            // The minimum can only switch forcing on: running 3.9.0 against a minimum of 3.10
            // forces, and a running version at or above the minimum leaves the manifest's own flag
            // as it was.
            if (!json_text(minimum).isEmpty() && running < ReleaseVersion::parse(json_text(minimum))) forced = true;
        }

        // An offered text with no leading number, such as "v4", parses to no parts and so ranks
        // below a running version that has them.
        if (ReleaseVersion::parse(offered) > running) {
            // Carries the combined decision to the receivers, apart from the manifest's own
            // "forced" field.
            manifest["_forced"] = forced;
            // Stored before the signal, so a receiver can already ask for the download without
            // passing the manifest back.
            _last_manifest = manifest;
            update_manager_log.info("Update available: %s -> %s (forced=%s)", APP_VERSION, offered,
                                    forced ? "True" : "False");
            // Receivers run while the check still counts as running.
            Q_EMIT update_available(manifest);
            co_return manifest;
        }
        update_manager_log.debug("No update available (current=%s remote=%s)", APP_VERSION, offered);
        co_return std::nullopt;
    } catch (const std::exception& failure) {
        const QString text = QStringLiteral("Update check failed: ") + QString::fromUtf8(failure.what());
        update_manager_log.warning("%s", text);
        // The wait may have outlived the manager; the failure is then logged but not emitted.
        if (self) Q_EMIT check_failed(text);
        co_return std::nullopt;
    }
}

std::optional<Json> UpdateManager::get_download_info(const Json& manifest) const {
    // An empty object, or anything that is not an object, stands for the manifest of the last
    // successful check.
    const bool given = manifest.is_object() && !manifest.empty();
    if (!given && !_last_manifest) return std::nullopt;
    const Json& source = given ? manifest : *_last_manifest;
    const QString key = platform_package_key();
    if (key.isEmpty()) return std::nullopt;
    const auto downloads = source.find("downloads");
    if (downloads == source.end() || downloads->is_null()) return std::nullopt;
    // A downloads value that is not a mapping fails the download, so it is handed on.
    if (!downloads->is_object()) return *downloads;
    // A null entry counts as a missing one: the release has no package for this platform.
    const auto entry = downloads->find(key.toStdString());
    if (entry == downloads->end() || entry->is_null()) return std::nullopt;
    return *entry;
}

QCoro::Task<std::optional<QString>> UpdateManager::download_update(Json manifest) {
    // A second call during a download returns at once and emits nothing, so its empty result is
    // not a failure of the running one.
    if (_downloading) co_return std::nullopt;
    FlagGuard downloading(_downloading);
    co_return co_await run_download(std::move(manifest));
}

// Goes from package entry to proved file: check the fields, create a folder, check the space,
// fetch, hash, compare. Failures found on the way pass through fail, which cleans up and emits one
// download_failed.
QCoro::Task<std::optional<QString>> UpdateManager::run_download(Json manifest) {
    QPointer<UpdateManager> self(this);
    QString folder;
    // Captures the folder by reference, so it removes whatever has been created by the time it is
    // called, even if the manager is gone by then.
    auto fail = [&](const QString& text) {
        remove_download_folder(folder);
        if (self) Q_EMIT download_failed(text);
    };
    try {
        const std::optional<Json> entry = get_download_info(manifest);
        if (!entry) {
            fail(QString::fromUtf8(NO_PACKAGE_TEXT));
            co_return std::nullopt;
        }
        if (!entry->is_object()) throw InvalidArgumentError("the package entry is not a JSON object");
        const Json url_value = entry->value("url", Json());
        const Json digest_value = entry->value("sha256", Json());
        if (!url_value.is_string()) throw InvalidArgumentError("the package entry has no url");
        if (!digest_value.is_string()) throw InvalidArgumentError("the package entry has no sha256");
        const Json size_value = entry->value("size_bytes", Json(0));
        // Tested as unsigned first, because a number above the qint64 range would be misread by
        // the signed conversion below.
        if (size_value.is_number_unsigned() && size_value.get<std::uint64_t>() > LARGEST_PACKAGE) {
            update_manager_log.error("Refusing a package of %s bytes", describe(size_value));
            fail(QString::fromUtf8(NO_SPACE_TEXT));
            co_return std::nullopt;
        }
        // Refuses 1.5 and -1; a size of 0, also the default when the field is missing, passes and
        // means not known.
        if (!size_value.is_number_integer() || size_value.get<qint64>() < 0) {
            throw InvalidArgumentError("the package entry's size_bytes is not a whole number");
        }
        const qint64 size = size_value.get<qint64>();
        const QUrl url(json_text(url_value));
        if (!url.isValid()) {
            throw InvalidArgumentError(QStringLiteral("the package address is not valid: %1").arg(url.errorString()));
        }
        const QString scheme = url.scheme().toLower();
        // QNetworkAccessManager opens other schemes too, such as file, so the address is held to
        // these two.
        if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
            throw InvalidArgumentError(
                QStringLiteral("the package address is not http or https: %1").arg(json_text(url_value)));
        }

        QTemporaryDir created(QDir::tempPath() + QStringLiteral("/marivelt_update_XXXXXX"));
        if (!created.isValid())
            throw IoError(QStringLiteral("cannot create a download folder: %1").arg(created.errorString()));
        // The package must outlive this coroutine for launch_installer to use it, so removal after
        // a failure is left to fail.
        created.setAutoRemove(false);
        folder = created.path();

        const UpdateManagerOptions::FreeSpaceProbe probe = _options.free_space;
        // Holds its own copies of the probe and the folder, so the fetcher can call it without
        // touching the manager.
        auto room_for = [probe, folder](qint64 bytes) {
            if (bytes > LARGEST_PACKAGE) return false;
            const std::optional<qint64> free = probe(folder);
            // Without a free-space figure only the fixed upper bound above applies.
            return !free || holds_with_margin(*free, bytes);
        };
        // A known size is checked before any request; for an unknown one the fetcher asks room_for
        // about the announced length.
        if (size != 0 && !room_for(size)) {
            fail(QString::fromUtf8(NO_SPACE_TEXT));
            co_return std::nullopt;
        }
        // May throw for an unusable name; the folder exists by then and is removed through the
        // handlers below.
        const QString path = QDir(folder).absoluteFilePath(package_file_name(url));

        update_manager_log.info("Downloading update: %s", url.toString());
        // Named, not temporaries: this compiler mishandles temporaries inside a co_await.
        PackageFetcher fetcher(_network);
        QNetworkRequest request = request_for(url);
        // The fetcher may report progress after the manager is gone, so the callback tests its own
        // QPointer.
        PackageFetcher::Progress progress = [self](qint64 done, qint64 total) {
            if (self) Q_EMIT self->download_progress(done, total);
        };
        PackageFetcher::Limits limits{size, room_for};
        co_await fetcher.fetch(std::move(request), path, std::move(limits), _options.download_timeout,
                               std::move(progress));
        if (!self) co_return std::nullopt;

        // Hashes the file as read back from the disk, on a worker because a large package takes
        // time; the path is copied into the job.
        auto hash = [path] { return sha256_file_hex(path); };
        const QString digest = co_await _workers.run(std::move(hash));
        if (!self) co_return std::nullopt;
        // An exact text comparison, so the manifest's digest must also match in letter case.
        if (digest != json_text(digest_value)) {
            update_manager_log.error("SHA-256 mismatch for %s: expected %s, got %s", path, json_text(digest_value),
                                     digest);
            fail(QString::fromUtf8(DIGEST_MISMATCH_TEXT));
            co_return std::nullopt;
        }
        // Keyed by the absolute path, the same form in which launch_installer looks it up.
        _verified.insert(path, digest);
        update_manager_log.info("Download verified: %s", path);
        Q_EMIT download_complete(path);
        co_return path;
    } catch (const NoRoomError& no_room) {
        // The three specific types are caught ahead of std::exception, their common base, which
        // would otherwise give them all the general text.
        update_manager_log.error("Update download refused: %s", no_room.what());
        fail(QString::fromUtf8(NO_SPACE_TEXT));
    } catch (const CutShortError& cut) {
        update_manager_log.error("Update download cut short: %s", cut.what());
        fail(QStringLiteral("Pobieranie zostało przerwane po %1 z oczekiwanych %2 bajtów. Ponowna próba nastąpi przy "
                            "następnym sprawdzeniu aktualizacji.")
                 .arg(cut.received())
                 .arg(cut.expected()));
    } catch (const HttpStatusError& refused) {
        update_manager_log.error("Update download refused: %s", refused.what());
        fail(QString::fromUtf8(HTTP_FAILURE_PREFIX) + QString::number(refused.status()));
    } catch (const std::exception& failure) {
        update_manager_log.exception(failure, "Update download failed");
        fail(QString::fromUtf8(GENERAL_FAILURE_PREFIX) + QString::fromUtf8(failure.what()));
    }
    co_return std::nullopt;
}

// Starts the system's package installation for a file verified in this run. True means that the
// process was started, not that the package was installed.
QCoro::Task<bool> UpdateManager::launch_installer(QString installer_path) {
    QPointer<UpdateManager> self(this);
    // Made absolute so that a relative path finds the entry stored by the download.
    const QString path = QFileInfo(installer_path).absoluteFilePath();
    if (!QFileInfo(path).isFile()) {
        update_manager_log.error("Installer not found: %s", path);
        co_return false;
    }
    // Only what this run proved goes on to run as root, and only as it was proved.
    const QString expected = _verified.value(path);
    // A path that was never entered gives an empty text, which is refused before the file is read.
    if (expected.isEmpty()) {
        update_manager_log.error("Refusing to install a package this run did not verify: %s", path);
        co_return false;
    }
    // Stays empty when the file cannot be read. As the expected digest is not empty, that case is
    // then handled like a changed package.
    QString digest;
    try {
        auto hash = [path] { return sha256_file_hex(path); };
        digest = co_await _workers.run(std::move(hash));
    } catch (const std::exception& failure) {
        update_manager_log.exception(failure, "Could not read the package before installing it");
    }
    if (!self) co_return false;
    if (digest != expected) {
        update_manager_log.error("Package changed since it was verified: %s", path);
        // Forgets the entry and deletes the file, so the same path needs a new download; rmdir
        // removes the folder only if nothing else is in it.
        _verified.remove(path);
        QFile::remove(path);
        QDir().rmdir(QFileInfo(path).absolutePath());
        Q_EMIT download_failed(QString::fromUtf8(DIGEST_MISMATCH_TEXT));
        co_return false;
    }
#if defined(Q_OS_LINUX)
    // Checked beforehand because the shell itself would start even without pkexec, and the spawn
    // would then look successful.
    if (!QFileInfo(_options.pkexec_path).isExecutable()) {
        update_manager_log.warning("pkexec not found — manual install required");
        co_return false;
    }
    // pkexec serves only a living parent: the shell waits for it, and the exit keeps the
    // shell from replacing itself with pkexec.
    const QStringList argv{QStringLiteral("/bin/sh"),
                           QStringLiteral("-c"),
                           QStringLiteral("\"$@\"; exit $?"),
                           QStringLiteral("marivelt-update"),
                           _options.pkexec_path,
                           _options.dpkg_path,
                           QStringLiteral("-i"),
                           path};
    // With sh -c the word after the script becomes $0, so "$@" expands to the pkexec path, the
    // dpkg path, -i and the package, each a single argument even when it holds spaces.
    if (!_options.spawn(argv)) {
        update_manager_log.error("Failed to launch installer");
        co_return false;
    }
    update_manager_log.info("Launched DEB installer via pkexec: %s", path);
    co_return true;
#else
    // The Windows installer is not part of this build.
    co_return false;
#endif
}

}  // namespace marivelt
