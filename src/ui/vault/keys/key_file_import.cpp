/*
 * Reads one private key file into memory, hands its bytes to the keychain and returns the stored
 * key, or nothing when the file was refused or the user gave up. The read checks kind and size
 * both before and after opening. The import then loops: the first attempt has no passphrase, and
 * each passphrase error leads to a prompt and another attempt with what was typed. Every other
 * error ends the loop with a warning box, so the caller needs no message of its own.
 */
#include "ui/vault/keys/key_file_import.h"

#include "core/secrets/keychain.h"
#include "utils/crypto.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include <openssl/crypto.h>

namespace marivelt {

namespace {

const Logger key_file_import_log("marivelt.ui.vault.key_file_import");

void show_failure(QWidget* parent, const QString& name, const QString& reason) {
    QMessageBox::warning(parent, QStringLiteral("Import Failed"),
                         QStringLiteral("Could not import \"%1\":\n%2").arg(name, reason));
}

// Wipes the file's bytes when the import is over.
struct FileBytes {
    QByteArray bytes;
    ~FileBytes() {
        // OPENSSL_cleanse is used because a plain memset just before the memory is freed may be
        // optimised away.
        if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    }
};

// Reads the key file's bytes or says why not. Only a regular file is opened: a FIFO would block the
// open itself, and a device such as /dev/zero would never end.
std::optional<QString> read_key_file(const QString& path, QByteArray& bytes) {
    // Looked at by path before the open, since the open is the step that could block. The returned
    // text is the reason for a refusal; no value means success.
    const QFileInfo info(path);
    if (!info.exists()) return QStringLiteral("The file does not exist.");
    if (!info.isFile()) return QStringLiteral("Not a regular file.");
    if (info.size() > KEY_FILE_SIZE_LIMIT) return QStringLiteral("The file is larger than 1 MiB; no key file is.");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return file.errorString();
    if (file.isSequential()) return QStringLiteral("Not a regular file.");
    // Bounded again: the file may have grown since it was looked at.
    bytes = file.read(KEY_FILE_SIZE_LIMIT + 1);
    // One byte more than the limit was asked for, so a file of exactly 1048576 bytes passes while
    // a longer one yields 1048577 and is refused.
    if (bytes.size() > KEY_FILE_SIZE_LIMIT) return QStringLiteral("The file is larger than 1 MiB; no key file is.");
    // A failed read can leave empty or partial bytes, which would otherwise go on to the import as
    // if they were the whole file.
    if (file.error() != QFileDevice::NoError) return file.errorString();
    return std::nullopt;
}

}  // namespace

std::optional<SSHKey> import_key_file(Keychain& keychain, const QString& path, QWidget* parent) {
    const QString name = QFileInfo(path).fileName();
    FileBytes contents;
    if (const std::optional<QString> refusal = read_key_file(path, contents.bytes)) {
        key_file_import_log.error("Failed to import key from %s: %s", path, *refusal);
        show_failure(parent, name, *refusal);
        return std::nullopt;
    }

    // No value means that none was typed yet, which differs from an empty passphrase: pressing OK
    // on an empty field tries the empty text.
    std::optional<QString> passphrase;
    QString prompt = QStringLiteral("The key \"%1\" is protected by a passphrase. Enter it:").arg(name);
    for (;;) {
        try {
            SSHKey key = keychain.import_key(contents.bytes, passphrase, name);
            if (passphrase) secure_wipe(*passphrase);
            key_file_import_log.info("Imported key from %s", path);
            return key;
        } catch (const PassphraseError& error) {
            // Handled ahead of the general errors, so the loop goes on. A missing passphrase keeps
            // the first prompt; a wrong one changes it for the next round.
            if (!error.missing()) {
                prompt = QStringLiteral("Wrong passphrase for \"%1\". Try again:").arg(name);
            }
        } catch (const std::exception& error) {
            if (passphrase) secure_wipe(*passphrase);
            key_file_import_log.exception(error, "Failed to import key from %s", path);
            show_failure(parent, name, error_text(error));
            return std::nullopt;
        }
        // The rejected passphrase is wiped before the next one is asked for, so it doesn't stay
        // behind while the prompt is open or after a cancel.
        if (passphrase) secure_wipe(*passphrase);
        bool accepted = false;
        const QString entered =
            QInputDialog::getText(parent, QStringLiteral("Key Passphrase"), prompt, QLineEdit::Password, {}, &accepted);
        if (!accepted) {
            key_file_import_log.info("Import of %s cancelled at the passphrase", path);
            return std::nullopt;
        }
        passphrase = entered;
    }
}

}  // namespace marivelt
