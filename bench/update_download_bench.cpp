// Fetches a 512 MiB package from the loopback HTTPS fake, once through
// UpdateManager::download_update (download and digest) and once with curl --cacert, and
// prints both times, their ratio, the longest gap between ticks of a 10 ms GUI-thread
// timer during our download and digest, and how far resident memory rose.
// Goals: within 1.3x of curl, no gap over 50 ms, resident memory up less than 32 MiB.

#include "base/config.h"
#include "core/updates/update_manager.h"
#include "support/http_test_server.h"
#include "utils/worker_pool.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <openssl/evp.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

using namespace marivelt;
using namespace marivelt::test;

namespace {

constexpr qint64 PACKAGE_SIZE = 512LL * 1024 * 1024;
constexpr qint64 BLOCK_SIZE = 1024 * 1024;

// Anonymous resident memory: what the process itself holds, not the file pages it
// touched (RssFile), which the kernel counts in VmRSS while the package is read.
qint64 resident_kib(const char* field = "RssAnon:") {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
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

QByteArray package_block() {
    QByteArray block(BLOCK_SIZE, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32*>(block.data()), BLOCK_SIZE / 4);
    return block;
}

struct ServerInfo {
    QUrl url;
    QSslCertificate ca;
};

// The server's process: serves the package and writes its address and CA to the pipe.
int run_server(int argc, char** argv, const QByteArray& block, int pipe_out) {
    QCoreApplication app(argc, argv);
    HttpTestServer server(HttpTestServer::Scheme::Https);
    HttpTestResponse response;
    response.body_size = PACKAGE_SIZE;
    response.piece_size = 256 * 1024;
    response.body_source = [&block](qint64 offset, qint64 max) {
        const qint64 start = offset % BLOCK_SIZE;
        return block.mid(start, std::min(max, BLOCK_SIZE - start));
    };
    server.route("GET", "/pool/marivelt_bench.deb", response);
    const QByteArray info =
        server.url("/pool/marivelt_bench.deb").toString().toUtf8() + '\n' + server.ca_certificate().toPem();
    if (write(pipe_out, info.constData(), size_t(info.size())) != info.size()) return 1;
    close(pipe_out);
    return app.exec();
}

ServerInfo read_server_info(int pipe_in) {
    QByteArray info;
    char buffer[4096];
    for (ssize_t count; (count = read(pipe_in, buffer, sizeof buffer)) > 0;) info.append(buffer, count);
    close(pipe_in);
    const qsizetype newline = info.indexOf('\n');
    return {QUrl(QString::fromUtf8(info.left(newline))), QSslCertificate(info.mid(newline + 1))};
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const QByteArray block = package_block();
    // The fake runs in a process of its own, forked before any Qt object exists, so its
    // TLS work and buffers count neither against our GUI thread nor our memory.
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return 1;
    const pid_t server_pid = fork();
    if (server_pid == 0) {
        close(pipe_ends[0]);
        return run_server(argc, argv, block, pipe_ends[1]);
    }
    close(pipe_ends[1]);
    const int server_pipe = pipe_ends[0];

    QApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("TMPDIR", dir.path().toLocal8Bit());
    const QString digest = digest_of_repeated(block, PACKAGE_SIZE);

    const ServerInfo server = read_server_info(server_pipe);

    ConfigManager config(dir.filePath("data"), dir.filePath("no-defaults.json"));
    WorkerPool workers(2);
    UpdateManagerOptions options;
    options.extra_ca_certificates = {server.ca};
    UpdateManager manager(config, workers, options);
    Json manifest = {{"schema_version", 1}, {"version", "999.0"}};
    manifest["downloads"]["deb"] = {
        {"url", server.url.toString().toStdString()}, {"sha256", digest.toStdString()}, {"size_bytes", PACKAGE_SIZE}};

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
    qint64 rss_at_last_chunk = 0;
    double download_only = 0;
    QElapsedTimer clock;
    QObject::connect(&manager, &UpdateManager::download_progress, [&](qint64 done, qint64) {
        if (done != PACKAGE_SIZE) return;
        rss_at_last_chunk = resident_kib();
        download_only = clock.elapsed() / 1000.0;
    });
    std::optional<std::optional<QString>> result;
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
        kill(server_pid, SIGTERM);
        return 1;
    }
    QFile::remove(**result);

    // curl, against the same server, writing to a file as we do.
    const QString ca_path = dir.filePath("ca.pem");
    {
        QFile ca(ca_path);
        ca.open(QIODevice::WriteOnly);
        ca.write(server.ca.toPem());
    }
    QProcess curl;
    clock.restart();
    curl.start(QStringLiteral("curl"), {"--silent", "--show-error", "--fail", "--cacert", ca_path, "-o",
                                        dir.filePath("curl.deb"), server.url.toString()});
    while (curl.state() != QProcess::NotRunning || !curl.waitForFinished(0)) {
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (curl.state() == QProcess::NotRunning) break;
    }
    const double theirs = clock.elapsed() / 1000.0;
    if (curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        kill(server_pid, SIGTERM);
        return 1;
    }

    kill(server_pid, SIGTERM);
    waitpid(server_pid, nullptr, 0);

    std::printf("download_update (download + digest): %.2f s\n", ours);
    std::printf("curl --cacert (download only):       %.2f s\n", theirs);
    std::printf("ratio: %.2fx (goal <= 1.3x)\n", ours / theirs);
    std::printf("(download alone, to the last chunk: %.2f s, %.2fx of curl)\n", download_only, download_only / theirs);
    std::printf("longest GUI tick gap: %lld ms (goal <= 50 ms)\n", static_cast<long long>(longest_gap));
    std::printf("(resident memory rise by the last chunk: %.1f MiB)\n", (rss_at_last_chunk - rss_before) / 1024.0);
    std::printf("resident memory rise: %.1f MiB (goal < 32 MiB)\n", (rss_peak - rss_before) / 1024.0);
    return 0;
}
