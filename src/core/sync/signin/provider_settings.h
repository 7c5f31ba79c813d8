#pragma once

#include "core/sync/providers/dropbox_provider.h"
#include "core/sync/providers/google_drive_provider.h"
#include "core/sync/providers/onedrive_provider.h"
#include "core/sync/signin/oauth_callback_server.h"

#include <QString>
#include <QStringList>

namespace marivelt {

// Where sign-in and storage traffic go and which OAuth clients speak for us. A value
// left as built holds the build's settings; tests and builds pointed at a stand-in
// service give their own addresses here, never through the environment.
struct ProviderSettings {
    QString onedrive_client_id;
    QString google_client_id;
    QString google_client_secret;  // sent only when set
    QString dropbox_app_key;
    OneDriveEndpoints onedrive;
    GoogleDriveEndpoints google_drive;
    DropboxEndpoints dropbox;
    // The loopback port of the authorization-code redirect (a build setting).
    quint16 callback_port = OAuthCallbackServer::DEFAULT_PORT;

    ProviderSettings();

    // "http://localhost:PORT/callback" for the callback port.
    QString redirect_uri() const;
    // The providers a user can choose in this build, in list order: OneDrive always,
    // Google Drive and Dropbox only when their client is configured.
    QStringList offered_providers() const;
};

}  // namespace marivelt
