#include "utils/ssh_key_loader.h"

#include "utils/errors.h"
#include "utils/openssh_key_format.h"
#include "utils/pem_key_import.h"
#include "utils/ssh_log_bridge.h"
#include "utils/ssh_private_key.h"

#include <openssl/crypto.h>

namespace marivelt {

namespace {

// libssh asks through this when a key is encrypted and no passphrase was given.
int refuse_passphrase(const char*, char*, size_t, int, int, void*) {
    return SSH_ERROR;
}

struct Wiped {
    QByteArray bytes;
    ~Wiped() {
        if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

bool is_supported(ssh_key key) {
    switch (ssh_key_type(key)) {
        case SSH_KEYTYPE_ED25519:
        case SSH_KEYTYPE_RSA:
        case SSH_KEYTYPE_ECDSA_P256:
        case SSH_KEYTYPE_ECDSA_P384:
        case SSH_KEYTYPE_ECDSA_P521:
            return true;
        default:
            return false;
    }
}

}  // namespace

SshKeyPtr SshKeyLoader::load(const QByteArray& text, const QByteArray& passphrase) {
    install_ssh_log_bridge();
    OpensshKeyFormat::check_kdf_rounds(text);
    Wiped converted;
    const QByteArray* source = &text;
    QByteArray pass = passphrase;
    if (PemKeyImport::is_pkcs8(text)) {
        try {
            const SshPrivateKey key = PemKeyImport::read(text, passphrase);
            if (key.kind() == QLatin1String("ed25519")) {
                converted.bytes = OpensshKeyFormat::write(key, {});
                source = &converted.bytes;
                pass.clear();
            }
        } catch (const InvalidArgumentError&) {
            // Left to libssh, which refuses it with the error below.
        }
    }

    ssh_key key = nullptr;
    const int rc = ssh_pki_import_privkey_base64(source->constData(), pass.isEmpty() ? nullptr : pass.constData(),
                                                 refuse_passphrase, nullptr, &key);
    if (rc != SSH_OK || !key || !is_supported(key)) {
        if (key) ssh_key_free(key);
        throw InvalidArgumentError(
            "Loading the key with the SSH library failed: unsupported key format or wrong passphrase");
    }
    return SshKeyPtr(key, ssh_key_free);
}

}  // namespace marivelt
