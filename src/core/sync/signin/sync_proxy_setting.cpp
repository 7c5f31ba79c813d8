#include "core/sync/signin/sync_proxy_setting.h"

#include "base/config.h"
#include "core/secrets/credential_store.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <exception>

namespace marivelt {

namespace {

const Logger sync_proxy_setting_log("marivelt.core.sync.sync_proxy_setting");

}  // namespace

SyncProxySetting::SyncProxySetting(ConfigManager& config, const CredentialStore* credentials)
    : _config(config), _credentials(credentials) {}

std::optional<QString> SyncProxySetting::in_use() const {
    if (!_config.get_bool(ENABLED_KEY, false)) return std::nullopt;
    const QString address = _config.get_string(URL_KEY, QString()).trimmed();
    if (address.isEmpty()) return std::nullopt;
    const QString token = _config.get_string(PASSWORD_KEY, QString());
    QUrl url(address);
    if (token.isEmpty() || url.userName().isEmpty() || !url.password().isEmpty()) return address;
    if (!_credentials || !_credentials->is_unlocked()) {
        sync_proxy_setting_log.warning("The proxy password cannot be read while the vault is locked");
        return address;
    }
    // A change of key that ended before the carry leaves the password under a key it left behind.
    const std::optional<QByteArray> current = _credentials->bring_to_held_key(token.toLatin1());
    if (!current) {
        sync_proxy_setting_log.warning("The stored proxy password cannot be read: it is under another vault key");
        return address;
    }
    try {
        url.setPassword(_credentials->decrypt_password(*current));
    } catch (const std::exception& failure) {
        sync_proxy_setting_log.warning("The stored proxy password cannot be read: %s",
                                       QString::fromUtf8(failure.what()));
        return address;
    }
    return url.toString();
}

SyncProxySetting::Stored SyncProxySetting::set_url(const QString& text) {
    auto forget_password = [this] {
        if (!_config.get_string(PASSWORD_KEY, QString()).isEmpty()) _config.set(PASSWORD_KEY, "");
    };
    Stored stored;
    stored.url = text.trimmed();
    if (stored.url.isEmpty()) {
        forget_password();
        _config.set(URL_KEY, "");
        return stored;
    }
    // Without "scheme://" a URL parser reads "alice:pw@proxy:3128" as a scheme and a
    // path, and the password would reach the settings file, which travels to the cloud.
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://[^/?#\\s]+/?$"));
    QUrl url(stored.url, QUrl::StrictMode);
    if (!shape.match(stored.url).hasMatch() || !url.isValid() || url.host().isEmpty()) {
        throw InvalidArgumentError(
            QStringLiteral("The proxy address must have the form scheme://host:port, for example http://proxy:3128"));
    }
    if (!url.password().isEmpty()) {
        const QString password = url.password();
        url.setPassword(QString());
        stored.url = url.toString();
        if (_credentials && _credentials->is_unlocked()) {
            _config.set(PASSWORD_KEY, QString::fromLatin1(_credentials->encrypt_password(password)).toStdString());
        } else {
            forget_password();
            stored.password_dropped = true;
        }
    } else if (url.userName().isEmpty()) {
        forget_password();
    }
    _config.set(URL_KEY, stored.url.toStdString());
    return stored;
}

void SyncProxySetting::follow_key_changes(ConfigManager& config, CredentialStore& credentials) {
    QObject* const home = QCoreApplication::instance();
    credentials.add_key_change_listener(
        [&config, &credentials, home](std::shared_ptr<const CredentialStore::KeyCarrier> carrier) {
            auto carry = [&config, &credentials, carrier = std::move(carrier)] {
                carry_to_held_key(config, credentials, carrier.get());
            };
            // A change of password runs on a worker: the settings are used on their own thread only.
            if (!home || QThread::currentThread() == home->thread()) {
                carry();
            } else {
                QMetaObject::invokeMethod(home, std::move(carry), Qt::QueuedConnection);
            }
        });
}

bool SyncProxySetting::carry_to_held_key(ConfigManager& config, CredentialStore& credentials,
                                         const CredentialStore::KeyCarrier* carrier) {
    // The key holds still from the carry to the save, so the earlier keys go only once nothing needs them.
    const CredentialStore::KeyHold held = credentials.hold_key();
    if (!credentials.is_unlocked()) return false;
    const QByteArray token = config.get_string(PASSWORD_KEY, QString()).toLatin1();
    if (!token.isEmpty()) {
        std::optional<QByteArray> carried = credentials.bring_to_held_key(token);
        // Without the record of earlier keys (it could not be read), the change's own keys still carry it.
        if (!carried && carrier) carried = carrier->carry(token);
        if (!carried) {
            sync_proxy_setting_log.warning("The stored proxy password is not under the vault's old key: left as it is");
            return false;
        }
        if (*carried != token) {
            config.set(PASSWORD_KEY, QString::fromLatin1(*carried).toStdString());
            try {
                config.save();
            } catch (const std::exception& failure) {
                sync_proxy_setting_log.warning("The proxy password under the new key was not saved: %s",
                                               QString::fromUtf8(failure.what()));
                return false;
            }
        }
    }
    credentials.forget_earlier_keys();
    return true;
}

}  // namespace marivelt
