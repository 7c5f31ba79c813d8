// Serves the fake cloud service on 127.0.0.1 until interrupted, for trying the providers
// by hand: point the endpoints at the addresses it prints. The device-code sign-in
// succeeds at the first poll; the authorization code of the redirect flows is printed.
// "--port N" serves on a fixed port, so that a build configured with
//   -DMARIVELT_ONEDRIVE_GRAPH_BASE=http://127.0.0.1:N/v1.0
//   -DMARIVELT_ONEDRIVE_AUTHORITY=http://127.0.0.1:N/consumers
//   -DMARIVELT_OAUTH_ONEDRIVE_CLIENT_ID=<any text>
// signs in and syncs against it.

#include "support/fake_cloud_service.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    marivelt::test::FakeCloudService service;
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype port_at = arguments.indexOf(QStringLiteral("--port"));
    if (port_at >= 0) {
        const int port = arguments.value(port_at + 1).toInt();
        if (port <= 0 || port > 65535 || !service.server().listen_on(static_cast<quint16>(port))) {
            std::fprintf(stderr, "Cannot serve on port %s\n", qPrintable(arguments.value(port_at + 1)));
            return 1;
        }
    }
    const QString base = service.google_base();
    std::printf("OneDrive Graph:     %s\n", qPrintable(service.graph_base()));
    std::printf("OneDrive authority: %s\n", qPrintable(service.authority()));
    std::printf("Google Drive:       %s/drive/v3, uploads %s/upload/drive/v3, token %s/google/token\n",
                qPrintable(base), qPrintable(base), qPrintable(base));
    std::printf(
        "Dropbox:            %s/dropbox-api/2, content %s/dropbox-content/2, token "
        "%s/dropbox-api/oauth2/token\n",
        qPrintable(base), qPrintable(base), qPrintable(base));
    std::printf("Authorization code: %s\n", qPrintable(service.google_auth_code));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
