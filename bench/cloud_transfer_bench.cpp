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
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace marivelt;
using namespace std::chrono_literals;

namespace {

constexpr qint64 PAYLOAD_BYTES = 25 * 1000 * 1000;

double timed(QCoro::Task<> task) {
    QElapsedTimer timer;
    timer.start();
    const auto outcome = testing::run_task(std::move(task), 120000);
    if (!outcome.value) std::fprintf(stderr, "failed: %s\n", qPrintable(outcome.error));
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

double curl(const QStringList& arguments) {
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("curl"), QStringList{"-s", "-f", "--noproxy", "*"} + arguments);
    QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 120000);
    if (process.exitCode() != 0) std::fprintf(stderr, "curl failed: %s\n", process.readAllStandardError().constData());
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// Up first, then down: the two must not run in argument order.
void report(const char* what, AbstractCloudProvider& provider, const QString& source, const QString& target,
            double curl_up, double curl_down) {
    const double up = timed(provider.upload_file(source, QStringLiteral("/Marivelt/vault.bin")));
    const double down = timed(provider.download_file(QStringLiteral("/Marivelt/vault.bin"), target));
    std::printf("%-13s up %6.3f s (%.2fx curl)  down %6.3f s (%.2fx curl)\n", what, up, up / curl_up, down,
                down / curl_down);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString source = dir.filePath("payload");
    {
        QByteArray bytes(PAYLOAD_BYTES, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
    test::FakeCloudService service;
    const QString base = service.google_base();

    auto onedrive = std::make_shared<OneDriveProvider>("client-1", std::nullopt,
                                                       OneDriveEndpoints{service.graph_base(), service.authority()});
    OneDriveDeviceFlow flow;
    flow.interval = 1ms;
    testing::run_task(onedrive->complete_device_flow(flow));
    service.folders.insert("/Marivelt");

    // curl against the same Graph content address, with the same credentials.
    const QString url = service.graph_base() + "/me/drive/root:/Marivelt/curl.bin:/content";
    const QString bearer = "Authorization: Bearer " + service.access_token;
    const double curl_up = curl({"-X", "PUT", "-H", bearer, "--data-binary", "@" + source, "-o", "/dev/null", url});
    const double curl_down = curl({"-H", bearer, "-o", dir.filePath("curl.out"), url});
    std::printf("%-13s up %6.3f s               down %6.3f s   (%lld bytes)\n", "curl", curl_up, curl_down,
                static_cast<long long>(PAYLOAD_BYTES));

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
