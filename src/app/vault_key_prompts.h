#pragma once

#include "core/sync/engine/sync_engine.h"

#include <QByteArray>
#include <QString>

class QWidget;

namespace marivelt {

class CredentialStore;
class MasterPasswordDialog;
class WorkerPool;

// What the start-up wiring says when a sync run brings a key file that this device's remembered password
// does not open, and after the vault's key changed under this device.
namespace vault_key_prompts {

// The master-password dialog asking for the password that opens `candidate`: the right one carries this
// device's secrets to the file's key and puts the file in place; anything else changes nothing.
MasterPasswordDialog* key_file_question(CredentialStore& store, WorkerPool& workers, SyncEngine::KeyQuestion why,
                                        QByteArray candidate, QWidget* parent);

// Which recovery code opens the vault now: after this device joined the vault in the cloud (`joined`), or
// took the key of a password changed on another device.
QString recovery_notice(bool joined);
// Shows it without holding up the run.
void show_recovery_notice(bool joined, QWidget* parent);

}  // namespace vault_key_prompts

}  // namespace marivelt
