#pragma once

#include "base/config.h"

#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace marivelt {

class WorkerPool;

// What a build fixes and what tests replace: where the manifest lives, whom to trust
// besides the system's certificate authorities, the delays, the free-space probe and
// how the installer is started.
struct UpdateManagerOptions {
    // Bytes free on the volume holding the folder; none when it cannot be told.
    using FreeSpaceProbe = std::function<std::optional<qint64>(const QString& folder)>;
    // Starts argv (argv[0] an absolute path) without waiting; false when it could not.
    using Spawner = std::function<bool(const QStringList& argv)>;

    UpdateManagerOptions();

    QUrl manifest_url;
    QList<QSslCertificate> extra_ca_certificates;
    std::chrono::milliseconds first_check_delay{5000};
    std::chrono::milliseconds check_timeout{15000};
    std::chrono::milliseconds download_timeout{600000};
    FreeSpaceProbe free_space;
    Spawner spawn;
    QString pkexec_path = QStringLiteral("/usr/bin/pkexec");
    QString dpkg_path = QStringLiteral("/usr/bin/dpkg");
};

// Finds newer releases in the maker's manifest, on a timer and on request, downloads the
// platform's package, proves it against the manifest's digest and starts the installer.
// Reports through signals only; nothing it does raises into its callers. GUI thread only.
class UpdateManager : public QObject {
    Q_OBJECT

public:
    UpdateManager(ConfigManager& config, WorkerPool& workers, UpdateManagerOptions options = {},
                  QObject* parent = nullptr);
    ~UpdateManager() override;

    void start();
    void stop();

    // The manifest with "_forced" added when it offers a newer release, otherwise none.
    QCoro::Task<std::optional<Json>> check_for_update();
    // The platform's "downloads" entry of the manifest, or of the last one that offered an
    // update when the given one is empty; none when there is neither. Not checked to be
    // an object.
    std::optional<Json> get_download_info(const Json& manifest = {}) const;
    // The verified package's full path, or none.
    QCoro::Task<std::optional<QString>> download_update(Json manifest = {});
    // Starts the installer for a package this manager downloaded and verified in this run,
    // after hashing it once more. True when the installer was started.
    QCoro::Task<bool> launch_installer(QString installer_path);

    bool manual_check() const { return _manual_check; }
    void set_manual_check(bool manual) { _manual_check = manual; }
    bool is_checking() const { return _checking; }
    bool is_downloading() const { return _downloading; }
    std::optional<Json> last_manifest() const { return _last_manifest; }
    int interval_minutes() const;
    bool is_running() const { return _repeat_timer.isActive(); }
    const UpdateManagerOptions& options() const { return _options; }

    // The package kind of the running platform ("deb", "msi"), empty where none is offered.
    static QString platform_package_key();

Q_SIGNALS:
    void update_available(const marivelt::Json& manifest);
    void check_failed(const QString& error);
    void download_progress(qint64 done, qint64 total);
    void download_complete(const QString& path);
    void download_failed(const QString& error);

private:
    // The manifest's mapping or an error description; throws std::exception on failure.
    QCoro::Task<Json> fetch_manifest();
    QCoro::Task<std::optional<QString>> run_download(Json manifest);
    void start_timed_check();
    QNetworkRequest request_for(const QUrl& url) const;

    ConfigManager& _config;
    WorkerPool& _workers;
    UpdateManagerOptions _options;
    QNetworkAccessManager _network;
    QTimer _repeat_timer;
    QTimer _first_check_timer;
    bool _checking = false;
    bool _downloading = false;
    bool _manual_check = false;
    std::optional<Json> _last_manifest;
    // Packages this run downloaded and proved: full path to digest.
    QHash<QString, QString> _verified;
};

}  // namespace marivelt

Q_DECLARE_METATYPE(marivelt::Json)
