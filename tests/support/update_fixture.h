/*
 * Gives update tests a local HTTPS host, a settings folder and ways to drive the event loop by
 * hand. A test builds a manifest from a package's bytes, serves both, and makes a manager whose
 * options point at the same server. The options' callbacks refer back to the fixture, so the
 * fixture must outlive the managers made from it.
 */
#pragma once

#include "base/config.h"
#include "core/updates/update_manager.h"
#include "support/http_test_server.h"
#include "utils/worker_pool.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace marivelt::test {

// Runs the event loop until the task has ended and gives its result.
template <typename T>
T wait_for(QCoro::Task<T> task, int timeout_ms = 30000) {
    // Optional, so that T needs no default constructor and an empty value marks a task that has
    // not delivered yet.
    std::optional<T> result;
    // The lambda has a name because its coroutine reaches the captures through the lambda object,
    // which must still exist when the coroutine resumes.
    auto runner = [&]() -> QCoro::Task<> { result.emplace(co_await std::move(task)); };
    auto running = runner();
    QDeadlineTimer deadline(timeout_ms);
    while (!result && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!result) throw std::runtime_error("task did not end in time");
    return std::move(*result);
}

// Takes the whole time even when no event is pending, so a test pays for each millisecond it asks
// for.
inline void pump_events_for(int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

template <typename Condition>
bool pump_until(Condition condition, int timeout_ms = 10000) {
    QDeadlineTimer deadline(timeout_ms);
    while (!condition() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Asked once more, so that a condition met in the last pass before the deadline still counts.
    // It runs many times and should have no side effects.
    return condition();
}

inline QString sha256_hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A settings folder, a worker pool, an HTTPS update host on 127.0.0.1 and a recording
// spawner, from which update managers with short delays are made.
struct UpdateFixture {
    static constexpr const char* MANIFEST_PATH = "/marivelt/version.json";

    // Declared first and so destroyed last: the folder is removed after the server, the workers
    // and the config that was given a path inside it are gone.
    QTemporaryDir dir;
    std::unique_ptr<ConfigManager> config;
    WorkerPool workers{2};
    HttpTestServer server{HttpTestServer::Scheme::Https};
    QList<QStringList> spawned;
    std::optional<qint64> free_space;

    UpdateFixture() { config = std::make_unique<ConfigManager>(dir.filePath("data"), defaults_path()); }

    static QString defaults_path();

    UpdateManagerOptions options() {
        UpdateManagerOptions options;
        options.manifest_url = server.url(QString::fromLatin1(MANIFEST_PATH));
        options.extra_ca_certificates = {server.ca_certificate()};
        options.first_check_delay = std::chrono::milliseconds(100);
        options.check_timeout = std::chrono::milliseconds(15000);
        options.download_timeout = std::chrono::milliseconds(20000);
        // Reads the member at each call, so a test can change free_space after the manager has
        // been made; until it is set, the callback returns an empty optional.
        options.free_space = [this](const QString&) { return free_space; };
        options.spawn = [this](const QStringList& argv) {
            spawned << argv;
            return true;
        };
        // Any executable stands in for pkexec: the recording spawner never runs it.
        options.pkexec_path = QStringLiteral("/bin/true");
        return options;
    }

    std::unique_ptr<UpdateManager> make_manager() {
        return std::make_unique<UpdateManager>(*config, workers, options());
    }
    // For a test that needs other settings: take options(), change some fields and pass the result
    // here.
    std::unique_ptr<UpdateManager> make_manager(UpdateManagerOptions custom) {
        return std::make_unique<UpdateManager>(*config, workers, std::move(custom));
    }

    void serve_manifest(const Json& manifest) {
        server.route("GET", MANIFEST_PATH, HttpTestResponse::json(200, QByteArray::fromStdString(manifest.dump())));
    }

    // A manifest offering `version` with a deb package at `path` of the fake host.
    Json manifest_for(const QString& path, const QByteArray& package, const QString& version = "99.0") {
        // Hash and size come from the bytes given here, so a 3-byte package is announced with
        // size_bytes 3 and its own SHA-256. Nothing is served yet: serve_package() needs the same
        // path and bytes for the download to match, and serve_manifest() publishes the manifest.
        Json manifest = {{"schema_version", 1}, {"version", version.toStdString()}};
        manifest["downloads"]["deb"] = {{"url", server.url(path).toString(QUrl::FullyEncoded).toStdString()},
                                        {"sha256", sha256_hex(package).toStdString()},
                                        {"size_bytes", package.size()}};
        return manifest;
    }

    void serve_package(const QByteArray& path, const QByteArray& package) {
        HttpTestResponse response;
        response.body = package;
        response.headers = {{"Content-Type", "application/octet-stream"}};
        server.route("GET", path, response);
    }
};

}  // namespace marivelt::test
