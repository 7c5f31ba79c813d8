#pragma once

#include "core/sync/providers/abstract_cloud_provider.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

namespace marivelt::testing {

// A cloud provider over a local folder: remote "/Marivelt/x" is <root>/Marivelt/x.
// Uploads land atomically, downloads write the local file only once the whole content
// is read, a missing file raises RemoteFileNotFound apart from transfer errors. Tests
// script faults by operation, path and call number, hold any call at a pause gate, and
// read the log of calls ("download /Marivelt/sync_meta.json").
class FolderCloudProvider : public AbstractCloudProvider {
public:
    enum class Fault {
        TRANSFER_ERROR,  // the connection fails
        ERROR_STATUS,    // the service answers 503
        CUT_DOWNLOAD,    // the answer ends before its announced length
    };

    // Holds a call until released; `reached` tells the test the call is waiting.
    struct PauseGate {
        bool reached = false;
        bool released = false;
        void release() { released = true; }
    };

    explicit FolderCloudProvider(QString root);

    const QString& root() const { return _root; }
    QString file_path(const QString& remote_path) const;

    // The `nth` call (from 1) of `operation` on `path` fails; an empty path is any path.
    void add_fault(const QString& operation, const QString& path, Fault fault, int nth = 1);
    std::shared_ptr<PauseGate> pause_at(const QString& operation, const QString& path, int nth = 1);
    const QStringList& calls() const { return _calls; }
    QStringList calls_of(const QString& operation) const;
    void clear_calls() { _calls.clear(); }

    void set_authenticated(bool authenticated) { _authenticated = authenticated; }
    // Whether `content_hash` tells the look-up's hash of given bytes, as some services'
    // can be computed; without it a sync run downloads to compare, as with the others.
    void set_content_hash_known(bool known) { _content_hash_known = known; }
    void set_connectivity_check_url(const QString& url) { _check_url = url; }
    // Renews the pair as a provider does by itself, and reports it.
    void renew_tokens(const QString& access, const QString& refresh);

    bool is_authenticated() override { return _authenticated; }
    std::optional<ProviderTokens> get_tokens() const override;
    void set_tokens(const QString& access_token, const QString& refresh_token) override;

    QCoro::Task<> upload_file(QString local_path, QString remote_path) override;
    QCoro::Task<> download_file(QString remote_path, QString local_path) override;
    QCoro::Task<std::optional<RemoteFileInfo>> get_file_info(QString remote_path) override;
    std::optional<QString> content_hash(const QByteArray& bytes) const override;
    QCoro::Task<QList<RemoteFileInfo>> list_files(QString folder) override;
    QCoro::Task<> create_folder(QString folder) override;
    QCoro::Task<> disconnect() override;

    QString provider_name() const override { return QStringLiteral("Folder"); }
    QString connectivity_check_url() const override { return _check_url; }

private:
    struct ScriptedFault {
        QString operation;
        QString path;
        int nth;
        Fault fault;
    };
    struct ScriptedPause {
        QString operation;
        QString path;
        int nth;
        std::shared_ptr<PauseGate> gate;
    };

    // Logs the call, waits at its gate, and raises its fault if one is scripted.
    QCoro::Task<> enter(const QString& operation, const QString& path);

    QString _root;
    bool _authenticated = true;
    bool _content_hash_known = false;
    QString _check_url = QStringLiteral("http://127.0.0.1:9/");
    QString _access = QStringLiteral("access-token");
    QString _refresh = QStringLiteral("refresh-token");
    std::vector<ScriptedFault> _faults;
    std::vector<ScriptedPause> _pauses;
    std::map<std::pair<QString, QString>, int> _counts;
    QStringList _calls;
};

}  // namespace marivelt::testing
