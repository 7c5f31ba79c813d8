#pragma once

#include "core/sync/engine/sync_engine.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

class QWidget;

namespace marivelt {

class CredentialStore;
class MasterPasswordDialog;
class WorkerPool;

// The questions a sync run puts when the vault's key changed: a key file from the cloud
// that this device's remembered password does not open, and the re-unlock after the key
// changed under this device; then which recovery code works. Each question holds the run
// inside its modal loop until answered. GUI thread only; every service outlives it.
class VaultKeyPrompts {
public:
    // What the questions need of the window around them.
    struct Window {
        // The main window, parent of the questions; null once gone.
        std::function<QWidget*()> widget;
        // Shows the vault locked or unlocked (the top bar, the vault page).
        std::function<void(bool locked)> show_lock;
        // The quit has begun.
        std::function<bool()> quitting;
    };

    VaultKeyPrompts(CredentialStore& store, WorkerPool& workers, SyncEngine& engine, Window window);

    // The engine's vault key changed: asks for the password that opens the cloud's key
    // file, takes the new key with the same password, or locks and asks again.
    void on_vault_key_changed();
    // This device joined the vault in the cloud: says which recovery code works now.
    void announce_join();
    // The question open now; null when none is.
    MasterPasswordDialog* open_question() const { return _question.data(); }
    // The quit: turns down the open question, so that the run it holds can end. A password
    // being tried is let finish first, until `deadline`.
    QCoro::Task<> end_open_question(std::chrono::steady_clock::time_point deadline);

    // The master-password dialog asking for the password that opens `candidate`: the right one carries this
    // device's secrets to the file's key and puts the file in place; anything else changes nothing.
    static MasterPasswordDialog* key_file_question(CredentialStore& store, WorkerPool& workers,
                                                   SyncEngine::KeyQuestion why, QByteArray candidate, QWidget* parent);

    // Which recovery code opens the vault now: after this device joined the vault in the cloud (`joined`), or
    // took the key of a password changed on another device.
    static QString recovery_notice(bool joined);
    // Shows it without holding up the run.
    static void show_recovery_notice(bool joined, QWidget* parent);

private:
    // The master-password dialog for a cloud key file the remembered password does not open.
    void answer_key_file_question(SyncEngine::KeyQuestion why, const QByteArray& candidate);
    // Locks the store and asks for the vault's password again.
    void ask_again_after_key_change();
    // Where a notice of a sync run shows on top: the modal dialog up, else the main window.
    QWidget* notice_parent() const;

    CredentialStore& _store;
    WorkerPool& _workers;
    SyncEngine& _engine;
    Window _window;
    // Kept by handle: a quit meanwhile turns it down, so the run it holds can end.
    QPointer<MasterPasswordDialog> _question;
};

}  // namespace marivelt
