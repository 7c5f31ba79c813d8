/*
 * Fills the client values from build constants; the redirect address and the provider list are
 * worked out anew at each call, so they follow later changes to the fields.
 */
#include "core/sync/signin/provider_settings.h"

#include "base/constants.h"

#include "oauth_sign_in.h"

namespace marivelt {

ProviderSettings::ProviderSettings()
    : onedrive_client_id(QString::fromUtf8(OAUTH_ONEDRIVE_CLIENT_ID)),
      google_client_id(QString::fromUtf8(OAUTH_GOOGLE_CLIENT_ID)),
      google_client_secret(QString::fromUtf8(MARIVELT_OAUTH_GOOGLE_CLIENT_SECRET)),
      dropbox_app_key(QString::fromUtf8(OAUTH_DROPBOX_APP_KEY)),
      callback_port(quint16(MARIVELT_OAUTH_CALLBACK_PORT)) {}

QString ProviderSettings::redirect_uri() const {
    // A port of 0 appears here as 0; the port really bound is known only to the running callback
    // server.
    return QStringLiteral("http://localhost:%1/callback").arg(callback_port);
}

QStringList ProviderSettings::offered_providers() const {
    QStringList names{QStringLiteral("OneDrive")};
    if (!google_client_id.isEmpty()) names << QStringLiteral("Google Drive");
    if (!dropbox_app_key.isEmpty()) names << QStringLiteral("Dropbox");
    return names;
}

}  // namespace marivelt
