#pragma once

#include "ui/settings/pending_work.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QPushButton;

namespace marivelt {

class BackupManager;
class ConfigManager;
class CredentialStore;
class MainWindow;
class RestoreSyncLink;
class WorkerPool;

// The "Backup" page: writes a ZIP archive of the data files and restores one. A restore
// that replaced files always ends with the program quitting (the data held in memory is
// the replaced one); with cloud sync signed in it first offers to push the restored state
// to the cloud, so that the next sync does not bring the older state back.
class BackupSettings : public QWidget {
    Q_OBJECT

public:
    // Where the user picks the archive's path; an empty answer cancels.
    struct FilePrompts {
        std::function<QString(QWidget* parent)> save_path;
        std::function<QString(QWidget* parent)> open_path;
    };

    // `sync` may be absent: then a restore never uploads. The page's work holds `pending`.
    BackupSettings(ConfigManager& config, WorkerPool& workers, RestoreSyncLink* sync, PendingWork pending,
                   QWidget* parent = nullptr);
    ~BackupSettings() override;

    void set_file_prompts(FilePrompts prompts) { _prompts = std::move(prompts); }
    // Replaces the manager built over the configuration's data folder.
    void set_backup_manager(std::shared_ptr<BackupManager> manager) { _manager = std::move(manager); }
    // The running vault, whose key must open a database restored without a key file of its own.
    void set_credential_store(const CredentialStore* store) { _credentials = store; }

    QPushButton* backup_button() const { return _backup_button; }
    QPushButton* restore_button() const { return _restore_button; }

    void create_backup();
    void restore_backup();

private:
    QCoro::Task<> write_archive(QString path);
    QCoro::Task<> run_restore(QString archive);
    // After a restore that replaced files: the upload question, the upload, the last message.
    QCoro::Task<> finish_restore(QStringList restored);
    void quit_after_restore();
    void reset_backup_button();

    MainWindow* main_window() const;
    bool program_quitting() const;
    // Messages that arrive after the dialog closed go over the main window.
    QWidget* message_parent();

    ConfigManager& _config;
    WorkerPool& _workers;
    RestoreSyncLink* _sync = nullptr;
    PendingWork _pending;
    std::shared_ptr<BackupManager> _manager;
    const CredentialStore* _credentials = nullptr;
    FilePrompts _prompts;
    QPushButton* _backup_button = nullptr;
    QPushButton* _restore_button = nullptr;
};

}  // namespace marivelt
