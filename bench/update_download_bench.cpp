// Fetches a 512 MiB package from the loopback HTTPS fake, once through
// UpdateManager::download_update (download and digest) and once with curl --cacert, and
// prints both times, their ratio, the longest gap between ticks of a 10 ms GUI-thread
// timer during our download and digest, and how far resident memory rose.
// Goals: within 1.3x of curl, no gap over 50 ms, resident memory up less than 32 MiB.

#include "app/config.h"
#include "app/worker_pool.h"
#include "core/update_manager.h"
#include "support/http_test_server.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <openssl/evp.h>

#include <cstdio>
#include <optional>

using namespace marivelt;
using namespace marivelt::test;

namespace {

constexpr qint64 PACKAGE_SIZE = 512LL * 1024 * 1024;
constexpr qint64 BLOCK_SIZE = 1024 * 1024;

qint64 resident_kib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

QString digest_of_repeated(const QByteArray& block, qint64 size) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    for (qint64 done = 0; done < size; done += block.size()) EVP_DigestUpdate(context, block.constData(), block.size());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("TMPDIR", dir.path().toLocal8Bit());

    QByteArray block(BLOCK_SIZE, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32*>(block.data()), BLOCK_SIZE / 4);
    const QString digest = digest_of_repeated(block, PACKAGE_SIZE);

    HttpTestServer server(HttpTestServer::Scheme::Https);
    HttpTestResponse response;
    response.body_size = PACKAGE_SIZE;
    response.piece_size = 256 * 1024;
    response.body_source = [&block](qint64 offset, qint64 max) {
        const qint64 start = offset % BLOCK_SIZE;
        return block.mid(start, std::min(max, BLOCK_SIZE - start));
    };
    server.route("GET", "/pool/marivelt_bench.deb", response);

    ConfigManager config(dir.filePath("data"), dir.filePath("no-defaults.json"));
    WorkerPool workers(2);
    UpdateManagerOptions options;
    options.extra_ca_certificates = {server.ca_certificate()};
    UpdateManager manager(config, workers, options);
    Json manifest = {{"schema_version", 1}, {"version", "999.0"}};
    manifest["downloads"]["deb"] = {{"url", server.url("/pool/marivelt_bench.deb").toString().toStdString()},
                                    {"sha256", digest.toStdString()},
                                    {"size_bytes", PACKAGE_SIZE}};

    // Ours, with a 10 ms ticker on the GUI thread.
    QElapsedTimer since_tick;
    qint64 longest_gap = 0;
    const qint64 rss_before = resident_kib();
    qint64 rss_peak = rss_before;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest_gap = std::max(longest_gap, since_tick.elapsed());
        since_tick.restart();
        rss_peak = std::max(rss_peak, resident_kib());
    });
    std::optional<std::optional<QString>> result;
    QElapsedTimer clock;
    clock.start();
    since_tick.start();
    ticker.start();
    auto run = [&]() -> QCoro::Task<> { result = co_await manager.download_update(manifest); };
    auto task = run();
    while (!result) app.processEvents(QEventLoop::WaitForMoreEvents);
    const double ours = clock.elapsed() / 1000.0;
    ticker.stop();
    if (!*result) {
        std::fprintf(stderr, "download_update failed\n");
        return 1;
    }
    QFile::remove(**result);

    // curl, against the same server, writing to a file as we do.
    const QString ca_path = dir.filePath("ca.pem");
    {
        QFile ca(ca_path);
        ca.open(QIODevice::WriteOnly);
        ca.write(server.ca_certificate().toPem());
    }
    QProcess curl;
    clock.restart();
    curl.start(QStringLiteral("curl"), {"--silent", "--show-error", "--fail", "--cacert", ca_path, "-o",
                                        dir.filePath("curl.deb"), server.url("/pool/marivelt_bench.deb").toString()});
    while (curl.state() != QProcess::NotRunning || !curl.waitForFinished(0)) {
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (curl.state() == QProcess::NotRunning) break;
    }
    const double theirs = clock.elapsed() / 1000.0;
    if (curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        return 1;
    }

    std::printf("download_update (download + digest): %.2f s\n", ours);
    std::printf("curl --cacert (download only):       %.2f s\n", theirs);
    std::printf("ratio: %.2fx (goal <= 1.3x)\n", ours / theirs);
    std::printf("longest GUI tick gap: %lld ms (goal <= 50 ms)\n", static_cast<long long>(longest_gap));
    std::printf("resident memory rise: %.1f MiB (goal < 32 MiB)\n", (rss_peak - rss_before) / 1024.0);
    return 0;
}
