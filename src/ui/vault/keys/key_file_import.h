#pragma once

#include "core/models/ssh_key.h"

#include <QString>

#include <optional>

class QWidget;

namespace marivelt {

class Keychain;

// Imports one private key file into the keychain, labelled with the file's name. An encrypted key asks for
// its passphrase (masked) until it opens or the user gives up; every other refusal is shown in a warning
// box. Nothing is stored unless the key is.
std::optional<SSHKey> import_key_file(Keychain& keychain, const QString& path, QWidget* parent);

}  // namespace marivelt
