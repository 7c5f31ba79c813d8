// Moves a 25 MB file up and down through each cloud provider against the loopback fake
// service, and the same file with curl's PUT and GET to the same fake, in one run; prints
// the times and each provider's ratio to curl. Assertion-free: run by hand.

#include "core/sync/providers/dropbox_provider.h"
#include "core/sync/providers/google_drive_provider.h"
#include "core/sync/providers/onedrive_provider.h"
#include "support/fake_cloud_service.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

using namespace marivelt;
using namespace std::chrono_literals;

namespace {

constexpr qint64 PAYLOAD_BYTES = 25 * 1000 * 1000;
constexpr int ROUNDS = 3;

// The fake answers on a thread of its own, as a real service answers from its own
// machine: on the client's thread it would compete with the client for every byte.
class ServiceThread {
public:
    ServiceThread() {
        _thread.start();
        _context.moveToThread(&_thread);
        run([this] { _service = std::make_unique<test::FakeCloudService>(); });
    }
    ~ServiceThread() {
        run([this] { _service.reset(); });
        _thread.quit();
        _thread.wait();
    }
    // Runs on the service's thread and waits for it.
    template <typename Work>
    void run(Work work) {
        QMetaObject::invokeMethod(&_context, work, Qt::BlockingQueuedConnection);
    }
    test::FakeCloudService& service() { return *_service; }

private:
    QThread _thread;
    QObject _context;
    std::unique_ptr<test::FakeCloudService> _service;
};

double timed(const std::function<QCoro::Task<>()>& start) {
    double best = 1e9;
    for (int round = 0; round < ROUNDS; ++round) {
        QElapsedTimer timer;
        timer.start();
        const auto outcome = testing::run_task(start(), 120000);
        if (!outcome.value) std::fprintf(stderr, "failed: %s\n", qPrintable(outcome.error));
        best = std::min(best, static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
    return best;
}

double curl(const QStringList& arguments) {
    double best = 1e9;
    for (int round = 0; round < ROUNDS; ++round) {
        QProcess process;
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        process.start(QStringLiteral("curl"), QStringList{"-s", "-f", "--noproxy", "*"} + arguments);
        loop.exec();
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        if (process.exitCode() != 0) {
            std::fprintf(stderr, "curl failed: %s\n", process.readAllStandardError().constData());
        }
        best = std::min(best, seconds);
    }
    return best;
}

// What a download pays beyond curl's: the file is synced to disk before it replaces the target.
double durable_write(const QString& path, const QByteArray& bytes) {
    double best = 1e9;
    for (int round = 0; round < ROUNDS; ++round) {
        QElapsedTimer timer;
        timer.start();
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        }
        best = std::min(best, static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
    return best;
}

// Up first, then down: the two must not run in argument order.
void report(const char* what, AbstractCloudProvider& provider, const QString& source, const QString& target,
            double curl_up, double curl_down) {
    const QString remote = QStringLiteral("/Marivelt/vault.bin");
    const double up = timed([&] { return provider.upload_file(source, remote); });
    const double down = timed([&] { return provider.download_file(remote, target); });
    std::printf("%-13s up %6.3f s (%.2fx curl)  down %6.3f s (%.2fx curl)\n", what, up, up / curl_up, down,
                down / curl_down);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString source = dir.filePath("payload");
    double synced_write = 0;
    {
        QByteArray bytes(PAYLOAD_BYTES, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        synced_write = durable_write(dir.filePath("synced"), bytes);
    }
    ServiceThread thread;
    test::FakeCloudService& service = thread.service();
    const QString base = service.google_base();

    auto onedrive = std::make_shared<OneDriveProvider>("client-1", std::nullopt,
                                                       OneDriveEndpoints{service.graph_base(), service.authority()});
    OneDriveDeviceFlow flow;
    flow.interval = 1ms;
    testing::run_task(onedrive->complete_device_flow(flow));
    QString bearer;
    thread.run([&] {
        service.folders.insert("/Marivelt");
        bearer = "Authorization: Bearer " + service.access_token;
    });

    // curl against the same Graph content address, with the same credentials.
    const QString url = service.graph_base() + "/me/drive/root:/Marivelt/curl.bin:/content";
    const double curl_up = curl({"-X", "PUT", "-H", bearer, "--data-binary", "@" + source, "-o", "/dev/null", url});
    const double curl_down = curl({"-H", bearer, "-o", dir.filePath("curl.out"), url});
    std::printf("%-13s up %6.3f s               down %6.3f s   (%lld bytes, best of %d)\n", "curl", curl_up, curl_down,
                static_cast<long long>(PAYLOAD_BYTES), ROUNDS);

    std::printf("%-13s %6.3f s of each download is the synced write of the file alone\n", "", synced_write);

    report("OneDrive", *onedrive, source, dir.filePath("onedrive.out"), curl_up, curl_down);
    auto google = std::make_shared<GoogleDriveProvider>(
        "google-client", "", "http://localhost:8765/callback", std::nullopt,
        GoogleDriveEndpoints{base + "/auth", base + "/google/token", base + "/drive/v3", base + "/upload/drive/v3",
                             "https://www.googleapis.com/auth/drive.file"});
    testing::run_task(google->authenticate("good-code"));
    report("Google Drive", *google, source, dir.filePath("google.out"), curl_up, curl_down);

    auto dropbox =
        std::make_shared<DropboxProvider>("app-key", "http://localhost:8765/callback", std::nullopt,
                                          DropboxEndpoints{base + "/authorize", base + "/dropbox-api/oauth2/token",
                                                           base + "/dropbox-api/2", base + "/dropbox-content/2"});
    testing::run_task(dropbox->authenticate("good-code"));
    report("Dropbox", *dropbox, source, dir.filePath("dropbox.out"), curl_up, curl_down);
    return 0;
}
