// Serves the fake cloud service on 127.0.0.1 until interrupted, for trying the providers
// by hand: point the endpoints at the addresses it prints. The device-code sign-in
// succeeds at the first poll; the authorization code of the redirect flows is printed.

#include "support/fake_cloud_service.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    marivelt::test::FakeCloudService service;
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
