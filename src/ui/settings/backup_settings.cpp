/*
 * Builds the page and runs the two jobs its buttons start. A backup asks for a path and writes the
 * archive on the worker pool. A restore checks the chosen archive, asks for consent, brings sync
 * to rest, replaces the files, may push the result to the cloud and then quits. The coroutines
 * keep a PendingWork hold while they run and check a QPointer to the page before using it again
 * after a wait or a message box, since either lets the page be destroyed. Once files are replaced,
 * configuration saving is stopped before anything else happens.
 */
#include "ui/settings/backup_settings.h"
#include "core/secrets/credential_store.h"

#include "base/config.h"
#include "base/constants.h"
#include "core/backup/backup_manager.h"
#include "ui/main_window.h"
#include "ui/settings/restore_sync_link.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "ui/widgets/file_dialogs.h"
#include "utils/async_task.h"
#include "utils/crypto.h"
#include "utils/errors.h"
#include "utils/logger.h"
#include "utils/worker_pool.h"

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <utility>

namespace marivelt {

namespace {

const Logger backup_settings_log("marivelt.ui.settings.backup_settings");

// Shared by the constructor and reset_backup_button, which puts it back after the "Creating
// backup…" text.
const QString BACKUP_TEXT = QStringLiteral("Create Backup…");
const QString RESTORE_TEXT = QStringLiteral("Restore from Backup…");
const QString ZIP_FILTER = QStringLiteral("ZIP Archive (*.zip)");
const QString RESTART_TEXT = QStringLiteral("Please restart the application to apply the changes.");

// The placeholders follow the order of the arguments, not of the style text: %1 background, %2
// hover, %3 and %4 the disabled colours, %5 the text colour. That last one is worked out from the
// background and white, so the label stays legible on a light accent.
QString button_style(const QString& background, const QString& hover) {
    return QStringLiteral(
               "QPushButton { background: %1; color: %5; font-size: 13px; font-weight: 600; border: none; "
               "border-radius: 6px; padding: 8px 16px; }"
               "QPushButton:hover { background: %2; }"
               "QPushButton:disabled { background: %3; color: %4; }")
        .arg(background, hover, Colors::BG_HOVER, Colors::TEXT_MUTED,
             readable_on(background, QStringLiteral("#ffffff")));
}

// Wraps in every case, because the descriptions are long; the line breaks written into them are
// kept, as plain text honours them.
QLabel* text_label(const QString& text, std::function<QString()> style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    ThemeFollower::set_style_sheet(label, std::move(style));
    return label;
}

// Whether the running vault's key opens a token; absent while it is locked.
RestoreChecks::KeyProbe live_key_of(const CredentialStore* store) {
    // Without a vault the probe is empty, which a restore meets when set_credential_store was not
    // called.
    if (!store) return {};
    // The probe keeps the bare pointer, so the store must outlive it; run_restore uses it only
    // within one call. The lock is checked at each use, not when the probe is made.
    return [store](const QByteArray& token) -> std::optional<bool> {
        if (!store->is_unlocked()) return std::nullopt;
        try {
            // Only whether decryption succeeds matters, so the plain bytes are wiped at once. A
            // wrong key shows as InvalidTokenError and gives false; other exceptions pass through
            // to the caller.
            QByteArray plain = store->decrypt_bytes(token);
            secure_wipe(plain);
            return true;
        } catch (const InvalidTokenError&) {
            return false;
        }
    };
}

// Said at the end of a restore that brought the vault key: what the next unlock asks for.
QString password_note(const QStringList& restored) {
    if (!restored.contains(QStringLiteral("vault.key"))) return {};
    return QStringLiteral(
        "The master password is now the one of the backup: unlock with the password that was in use when the "
        "backup was made. The recovery code that opens it is the one shown when that password was set, not one "
        "shown at a later change.");
}

QString ask_save_path(QWidget* parent) {
    return ask_save_file_name(parent, QStringLiteral("Save Backup"),
                              QDir::home().filePath(QStringLiteral("marivelt_backup.zip")), ZIP_FILTER);
}

QString ask_open_path(QWidget* parent) {
    return ask_open_file_name(parent, QStringLiteral("Select Backup File"), QString(), ZIP_FILTER);
}

}  // namespace

// The configuration, the pool and the sync link are not owned and must outlive the page. The
// manager and the file dialogs set here are defaults that the setters can replace.
BackupSettings::BackupSettings(ConfigManager& config, WorkerPool& workers, RestoreSyncLink* sync, PendingWork pending,
                               QWidget* parent)
    : QWidget(parent),
      _config(config),
      _workers(workers),
      _sync(sync),
      _pending(std::move(pending)),
      _manager(std::make_shared<BackupManager>(config.data_dir())),
      _prompts{ask_save_path, ask_open_path} {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    // Captures nothing and reads the colour at each call, so the same function can serve several
    // labels.
    const auto section_style = [] {
        return QStringLiteral("font-size: 14px; font-weight: 600; color: %1;").arg(Colors::TEXT_PRIMARY);
    };
    const auto description_style = [] {
        return QStringLiteral("font-size: 12px; color: %1;").arg(Colors::TEXT_SECONDARY);
    };

    layout->addWidget(text_label(
        QStringLiteral("Backup & Restore"),
        [] { return QStringLiteral("font-size: 18px; font-weight: 700; color: %1;").arg(Colors::TEXT_PRIMARY); },
        this));
    layout->addSpacing(8);
    layout->addWidget(text_label(QStringLiteral("Create Backup"), section_style, this));
    layout->addWidget(text_label(
        QStringLiteral("Save a full copy of your data (database, vault key, configuration) as a ZIP archive.\n"
                       "The archive contains sensitive data — store it in a secure location."),
        description_style, this));
    _backup_button = new QPushButton(BACKUP_TEXT, this);
    _backup_button->setObjectName(QStringLiteral("createBackup"));
    ThemeFollower::set_style_sheet(_backup_button, [] { return button_style(Colors::ACCENT, Colors::ACCENT_HOVER); });
    layout->addWidget(_backup_button);

    layout->addSpacing(16);
    layout->addWidget(text_label(QStringLiteral("Restore from Backup"), section_style, this));
    layout->addWidget(
        text_label(QStringLiteral("Restore data from a previously created ZIP archive. Current data will be replaced.\n"
                                  "The application will close after restoring — restart it to apply the changes."),
                   description_style, this));
    _restore_button = new QPushButton(RESTORE_TEXT, this);
    _restore_button->setObjectName(QStringLiteral("restoreBackup"));
    // Both states get the same colour, so this button does not change under the pointer.
    ThemeFollower::set_style_sheet(_restore_button, [] { return button_style(Colors::DANGER, Colors::DANGER); });
    layout->addWidget(_restore_button);
    layout->addStretch(1);

    for (QPushButton* button : {_backup_button, _restore_button}) {
        InterfaceFont::fix_width(button, 200);
        button->setCursor(Qt::PointingHandCursor);
    }
    connect(_backup_button, &QPushButton::clicked, this, &BackupSettings::create_backup);
    connect(_restore_button, &QPushButton::clicked, this, &BackupSettings::restore_backup);
}

BackupSettings::~BackupSettings() = default;

// Climbs the parents because the page may sit in a dialog: window() would stop at that dialog,
// while its parent chain can go on to the main window. Gives null when the page is used elsewhere,
// and callers must allow for that.
MainWindow* BackupSettings::main_window() const {
    for (QWidget* widget = parentWidget(); widget; widget = widget->parentWidget()) {
        if (auto* window = qobject_cast<MainWindow*>(widget)) return window;
    }
    return nullptr;
}

// Without a main window the answer is false, so work on a page used alone goes on as usual.
bool BackupSettings::program_quitting() const {
    const MainWindow* window = main_window();
    return window && window->is_quitting();
}

// Can return null when the dialog is hidden and there is no main window; the message box then
// simply has no parent.
QWidget* BackupSettings::message_parent() {
    if (window()->isVisible()) return this;
    return main_window();
}

void BackupSettings::reset_backup_button() {
    _backup_button->setEnabled(true);
    _backup_button->setText(BACKUP_TEXT);
}

// A missing prompt counts as a cancel, just like an empty path, and leaves the page unchanged.
void BackupSettings::create_backup() {
    const QString path = _prompts.save_path ? _prompts.save_path(this) : QString();
    if (path.isEmpty()) return;
    // Disabled until write_archive ends, so a second click cannot start another backup alongside
    // the first.
    _backup_button->setEnabled(false);
    _backup_button->setText(QStringLiteral("Creating backup…"));
    start_task(write_archive(path));
}

// The path is taken by value: the coroutine outlives the call that started it and needs its own
// copy in its frame.
QCoro::Task<> BackupSettings::write_archive(QString path) {
    const QPointer<BackupSettings> self(this);
    const PendingWork::Hold hold = _pending.hold();
    // The job shares ownership of the manager, so it stays alive on the worker thread even if the
    // page is destroyed or set_backup_manager swaps it meanwhile.
    const std::shared_ptr<BackupManager> manager = _manager;
    // On the application's pool: the clean-up waits for it, so a quit meanwhile still
    // leaves a whole archive. A named job: GCC 12 destroys a lambda temporary of a
    // co_await expression twice.
    auto job = [manager, path] { return manager->create_backup(path); };
    QString written;
    QString error;
    try {
        // An exception thrown in the worker comes out here. It is turned into text so that success
        // and failure share the checks below; an empty error means success.
        written = co_await _workers.run(std::move(job));
    } catch (const std::exception& failure) {
        backup_settings_log.exception(failure, "Backup failed");
        error = error_text(failure);
    }
    if (!self) co_return;
    reset_backup_button();
    // A modal message would wait for an answer in the middle of the quit, so the outcome is not
    // shown then.
    if (program_quitting()) co_return;
    if (error.isEmpty()) {
        QMessageBox::information(message_parent(), QStringLiteral("Backup Created"),
                                 QStringLiteral("Backup saved successfully:\n") + written);
    } else {
        QMessageBox::critical(message_parent(), QStringLiteral("Backup Failed"),
                              QStringLiteral("Could not create backup:\n") + error);
    }
}

void BackupSettings::restore_backup() {
    const QString archive = _prompts.open_path ? _prompts.open_path(this) : QString();
    if (archive.isEmpty()) return;
    // Checked before the warning, so the user is never asked to give up data for a file that
    // cannot be restored.
    if (!BackupManager::is_valid_backup(archive)) {
        QMessageBox::critical(this, QStringLiteral("Invalid File"),
                              QStringLiteral("The selected file is not a valid Marivelt backup archive."));
        return;
    }
    // No is the default button, so pressing Enter by habit does not replace the data.
    const auto answer = QMessageBox::warning(
        this, QStringLiteral("Restore Backup"),
        QStringLiteral("Your current data will be permanently replaced.\n\n"
                       "Note: if cloud sync is active, it may re-apply newer cloud data on the next startup. To avoid "
                       "this, disable cloud sync in Settings before restoring.\n\n"
                       "Continue with restoring the backup?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    start_task(run_restore(archive));
}

// Until the manager is called nothing has been changed and the restore can still be dropped.
// Afterwards there are three ways on: success goes to finish_restore, a failure that replaced
// files quits, and any other failure returns the page to use.
QCoro::Task<> BackupSettings::run_restore(QString archive) {
    const QPointer<BackupSettings> self(this);
    const PendingWork::Hold hold = _pending.hold();
    _restore_button->setEnabled(false);
    RestoreSyncLink* const sync = _sync;
    if (sync) {
        // A run still in flight would resume on the replaced database and merge the old
        // state into it.
        sync->stop_auto_sync();
        co_await sync->wait_for_idle();
        if (!self) co_return;
    }
    // Waiting for sync may take long enough for the user to quit, so this is asked again right
    // before the files are touched.
    if (program_quitting()) {
        backup_settings_log.info("Restore abandoned: the program is quitting");
        co_return;
    }

    QStringList restored;
    try {
        // Called directly, not on the pool as a backup is: the coroutine does not suspend between
        // the check above and the replacement.
        restored = _manager->restore_backup(archive, live_key_of(_credentials));
    } catch (const std::exception& failure) {
        backup_settings_log.exception(failure, "Restore failed");
        // This type marks a restore that failed after it had begun replacing files. The memory
        // then no longer matches the disk, so the program must not save or carry on.
        const bool replaced_files = dynamic_cast<const RestoreIncompleteError*>(&failure) != nullptr;
        // Comes before the message box, whose event loop could otherwise let a save through while
        // the user reads.
        if (replaced_files) _config.stop_saving();
        QMessageBox::critical(message_parent(), QStringLiteral("Restore Failed"),
                              QStringLiteral("Could not restore backup:\n") + error_text(failure));
        if (!self) co_return;
        if (replaced_files) {
            quit_after_restore();
        } else {
            // The old data is still in place here, so the button works again and the sync stopped
            // above is resumed.
            _restore_button->setEnabled(true);
            if (sync) sync->resume_auto_sync();
        }
        co_return;
    }
    // What is held in memory is the replaced configuration: no save may go over the
    // restored file.
    _config.stop_saving();
    // Awaited, so the hold taken by this coroutine lasts until the last message has been answered.
    co_await finish_restore(restored);
}

// Tells the user how the restore ended and quits on every path where the page still exists,
// whether the upload succeeded, failed or was not wanted.
QCoro::Task<> BackupSettings::finish_restore(QStringList restored) {
    const QPointer<BackupSettings> self(this);
    const QString note = password_note(restored);
    // The note carries its own blank line, so the texts below can add it without a check. When no
    // vault.key was restored both strings are empty and no gap appears.
    const QString note_paragraph = note.isEmpty() ? QString() : note + QStringLiteral("\n\n");
    const PendingWork::Hold hold = _pending.hold();
    RestoreSyncLink* const sync = _sync;
    if (sync && sync->is_signed_in()) {
        // Here Yes is the default, unlike in the first question: declining lets the next sync
        // bring back the state just replaced.
        const auto answer = QMessageBox::question(
            message_parent(), QStringLiteral("Upload Restored Data to Cloud?"),
            QStringLiteral("Cloud sync is active. Upload the restored data to the cloud now so it matches your local "
                           "state?\n\n"
                           "Every other device then takes this copy at its next sync and drops the changes made "
                           "there since. Choosing No will leave the cloud unchanged — the next sync may re-apply "
                           "newer cloud data and override the restore."),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (!self) co_return;
        if (answer == QMessageBox::Yes) {
            _restore_button->setText(QStringLiteral("Uploading to cloud…"));
            // Set before the upload, because the user may quit while it runs, and closing must not
            // start a sync of its own.
            _config.set("sync.sync_on_close", false);
            RestoreSyncLink::PushOutcome outcome;
            try {
                outcome = co_await sync->force_push();
            } catch (const std::exception& failure) {
                // A thrown error becomes a FAILED outcome, so it is reported in the same branch as
                // a push that was turned down.
                outcome = {RestoreSyncLink::PushOutcome::Kind::FAILED, error_text(failure)};
            }
            if (!self) co_return;
            if (outcome.kind == RestoreSyncLink::PushOutcome::Kind::PUSHED) {
                QMessageBox::information(message_parent(), QStringLiteral("Restore Complete"),
                                         QStringLiteral("Data restored and uploaded to cloud successfully.\n\n") +
                                             note_paragraph + RESTART_TEXT);
            } else {
                // Every kind other than PUSHED lands here. The local files are replaced all the
                // same, so the program still quits afterwards.
                backup_settings_log.error("Force push after restore failed: %s", outcome.reason);
                QMessageBox::warning(message_parent(), QStringLiteral("Cloud Upload Failed"),
                                     QStringLiteral("Data was restored locally but could not be uploaded to cloud:\n") +
                                         outcome.reason +
                                         QStringLiteral("\n\nThe next sync may re-apply newer cloud data.") +
                                         (note.isEmpty() ? QString() : QStringLiteral("\n\n") + note));
            }
            if (self) quit_after_restore();
            co_return;
        }
    }
    // Reached without a sync link, when not signed in, or when the upload was declined. Each name
    // ends its own line, so the extra line break added below leaves one blank line after the list.
    QString listing = QStringLiteral("The following files were restored:\n");
    for (const QString& name : restored) listing += QStringLiteral("  • ") + name + QLatin1Char('\n');
    QMessageBox::information(message_parent(), QStringLiteral("Restore Complete"),
                             listing + QLatin1Char('\n') + note_paragraph + RESTART_TEXT);
    if (self) quit_after_restore();
}

void BackupSettings::quit_after_restore() {
    // The clean-up must not run a last sync over the restored data.
    _config.set("sync.sync_on_close", false);
    // Looked up now and not kept from earlier, since the restore may have waited a long time.
    // Without a main window the page only logs, and the program keeps running with saving stopped.
    if (MainWindow* window = main_window()) {
        window->quit_application();
    } else {
        backup_settings_log.warning("Restore finished outside the main window: nothing to quit");
    }
}

}  // namespace marivelt
