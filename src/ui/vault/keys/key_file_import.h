#pragma once

#include "core/models/ssh_key.h"

#include <QString>
#include <QtGlobal>

#include <optional>

class QWidget;

namespace marivelt {

class Keychain;

// The largest key file read; an RSA key of 16384 bits in PEM is a few kilobytes.
inline constexpr qint64 KEY_FILE_SIZE_LIMIT = 1024 * 1024;

// Imports one private key file into the keychain, labelled with the file's name. An encrypted key asks for
// its passphrase (masked) until it opens or the user gives up; every other refusal is shown in a warning
// box. Only a regular file of at most KEY_FILE_SIZE_LIMIT bytes is read. Nothing is stored unless the key is.
std::optional<SSHKey> import_key_file(Keychain& keychain, const QString& path, QWidget* parent);

}  // namespace marivelt
