#include "utils/openssh_key_format.h"

#include "utils/bcrypt_pbkdf.h"
#include "utils/errors.h"
#include "utils/openssl_errors.h"
#include "utils/ssh_buffer.h"
#include "utils/ssh_private_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace marivelt {

namespace {

constexpr char begin_marker[] = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr char end_marker[] = "-----END OPENSSH PRIVATE KEY-----";
constexpr char magic[] = "openssh-key-v1";  // followed by its terminating zero byte
constexpr int armour_columns = 70;
constexpr int salt_length = 16;

struct Cipher {
    const char* name;
    const EVP_CIPHER* (*evp)();
    int key_length;
    int iv_length;
    int block_size;
};

const Cipher ciphers[] = {
    {"aes256-ctr", EVP_aes_256_ctr, 32, 16, 16}, {"aes192-ctr", EVP_aes_192_ctr, 24, 16, 16},
    {"aes128-ctr", EVP_aes_128_ctr, 16, 16, 16}, {"aes256-cbc", EVP_aes_256_cbc, 32, 16, 16},
    {"aes192-cbc", EVP_aes_192_cbc, 24, 16, 16}, {"aes128-cbc", EVP_aes_128_cbc, 16, 16, 16},
};

const Cipher* find_cipher(const QByteArray& name) {
    for (const auto& cipher : ciphers) {
        if (name == cipher.name) return &cipher;
    }
    return nullptr;
}

// A byte array that is wiped when it goes out of scope.
struct Secret {
    QByteArray bytes;
    ~Secret() {
        if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

QByteArray run_cipher(const Cipher& cipher, const QByteArray& key_iv, const QByteArray& input, bool encrypt) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const auto* key = reinterpret_cast<const unsigned char*>(key_iv.constData());
    QByteArray output(input.size(), '\0');
    int written = 0;
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher.evp(), nullptr, key, key + cipher.key_length, encrypt) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(output.data()), &written,
                         reinterpret_cast<const unsigned char*>(input.constData()), int(input.size())) != 1 ||
        written != input.size())
        throw InvalidArgumentError(take_openssl_error(QStringLiteral("Private key cipher failed")));
    return output;
}

std::uint32_t random_u32() {
    unsigned char bytes[4];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw StateError("The secure random source failed");
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           bytes[3];
}

}  // namespace

QByteArray OpensshKeyFormat::write(const SshPrivateKey& key, const QByteArray& passphrase, const QString& comment,
                                   int rounds) {
    const bool encrypted = !passphrase.isEmpty();
    const Cipher& cipher = ciphers[0];

    QByteArray salt;
    SshBuffer kdf_options;
    if (encrypted) {
        salt.resize(salt_length);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), salt_length) != 1)
            throw StateError("The secure random source failed");
        kdf_options.write_string(salt);
        kdf_options.write_u32(static_cast<std::uint32_t>(rounds));
    }

    const std::uint32_t check = random_u32();
    SshBuffer section;
    section.write_u32(check);
    section.write_u32(check);
    section.write_string(key.algorithm());
    Secret fields{key.private_fields()};
    section.write_raw(fields.bytes);
    section.write_string(comment.toUtf8());
    const int block = encrypted ? cipher.block_size : 8;
    for (char pad = 1; section.data().size() % block != 0; ++pad) section.write_raw(QByteArray(1, pad));
    Secret plain{section.data()};
    // The buffer's own copy holds key material too.
    section = SshBuffer();

    QByteArray body;
    if (encrypted) {
        Secret key_iv{bcrypt_pbkdf(passphrase, salt, cipher.key_length + cipher.iv_length, rounds)};
        body = run_cipher(cipher, key_iv.bytes, plain.bytes, true);
    } else {
        body = plain.bytes;
    }

    SshBuffer outer;
    outer.write_raw(QByteArray(magic, sizeof magic));
    outer.write_string(encrypted ? cipher.name : "none");
    outer.write_string(encrypted ? "bcrypt" : "none");
    outer.write_string(kdf_options.data());
    outer.write_u32(1);
    outer.write_string(key.public_blob());
    outer.write_string(body);
    body.clear();

    Secret encoded{outer.data().toBase64()};
    if (!encrypted) {
        QByteArray wipe = outer.data();
        outer = SshBuffer();
        OPENSSL_cleanse(wipe.data(), wipe.size());
    }
    QByteArray text = QByteArray(begin_marker) + '\n';
    for (qsizetype at = 0; at < encoded.bytes.size(); at += armour_columns)
        text += encoded.bytes.mid(at, armour_columns) + '\n';
    text += QByteArray(end_marker) + '\n';
    return text;
}

bool OpensshKeyFormat::is_openssh_key(const QByteArray& text) {
    return text.contains(begin_marker);
}

namespace {

// The unencrypted outer layer of the format.
struct Envelope {
    QByteArray cipher_name;
    QByteArray kdf_name;
    QByteArray kdf_options;
    QByteArray public_blob;
    QByteArray body;
};

Envelope open_envelope(const QByteArray& text) {
    const qsizetype begin = text.indexOf(begin_marker);
    const qsizetype end = text.indexOf(end_marker, begin < 0 ? 0 : begin);
    if (begin < 0 || end < 0) throw InvalidArgumentError("Not an OpenSSH private key");
    const qsizetype start = begin + qsizetype(sizeof begin_marker) - 1;
    QByteArray armour = text.mid(start, end - start);
    armour = armour.simplified().replace(' ', QByteArray());
    auto decoded = QByteArray::fromBase64Encoding(armour, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw InvalidArgumentError("Invalid Base64 in OpenSSH private key");

    SshBuffer outer(*decoded);
    if (outer.read_raw(sizeof magic) != QByteArray(magic, sizeof magic))
        throw InvalidArgumentError("Not an OpenSSH private key");
    Envelope envelope;
    envelope.cipher_name = outer.read_string();
    envelope.kdf_name = outer.read_string();
    envelope.kdf_options = outer.read_string();
    if (outer.read_u32() != 1)
        throw InvalidArgumentError("OpenSSH private key files with several keys are not supported");
    envelope.public_blob = outer.read_string();
    envelope.body = outer.read_string();
    return envelope;
}

}  // namespace

void OpensshKeyFormat::check_kdf_rounds(const QByteArray& text) {
    if (!is_openssh_key(text)) return;
    std::uint32_t rounds = 0;
    try {
        const Envelope envelope = open_envelope(text);
        if (envelope.kdf_name != "bcrypt") return;
        SshBuffer kdf_options(envelope.kdf_options);
        kdf_options.read_string();  // salt
        rounds = kdf_options.read_u32();
    } catch (const InvalidArgumentError&) {
        return;  // not readable as this format: whoever reads it next refuses it
    }
    if (rounds > max_rounds) {
        throw InvalidArgumentError(QStringLiteral("The private key asks for %1 key derivation rounds; at most %2 are "
                                                  "accepted. Save it again with ssh-keygen -p -a 16.")
                                       .arg(rounds)
                                       .arg(max_rounds));
    }
}

SshPrivateKey OpensshKeyFormat::read(const QByteArray& text, const QByteArray& passphrase) {
    check_kdf_rounds(text);
    const Envelope envelope = open_envelope(text);
    const QByteArray& cipher_name = envelope.cipher_name;
    const QByteArray& kdf_name = envelope.kdf_name;
    SshBuffer kdf_options(envelope.kdf_options);
    const QByteArray& public_blob = envelope.public_blob;
    const QByteArray& body = envelope.body;

    // Declared before the reader that shares its bytes, so it is destroyed last and wipes them.
    Secret plain;
    int block = 8;
    if (cipher_name == "none") {
        if (kdf_name != "none") throw InvalidArgumentError("Invalid OpenSSH private key");
        plain.bytes = body;
    } else {
        const Cipher* cipher = find_cipher(cipher_name);
        if (!cipher)
            throw InvalidArgumentError(
                QStringLiteral("Unsupported private key cipher: %1").arg(QString::fromLatin1(cipher_name)));
        if (kdf_name != "bcrypt")
            throw InvalidArgumentError(
                QStringLiteral("Unsupported private key derivation: %1").arg(QString::fromLatin1(kdf_name)));
        if (passphrase.isEmpty()) throw PassphraseError(std::string("The private key needs a passphrase"), true);
        const QByteArray salt = kdf_options.read_string();
        const std::uint32_t rounds = kdf_options.read_u32();
        if (salt.isEmpty() || rounds < 1 || rounds > max_rounds)
            throw InvalidArgumentError("Invalid key derivation options in OpenSSH private key");
        block = cipher->block_size;
        if (body.size() % block != 0) throw InvalidArgumentError("Invalid OpenSSH private key");
        Secret key_iv{bcrypt_pbkdf(passphrase, salt, cipher->key_length + cipher->iv_length, int(rounds))};
        plain.bytes = run_cipher(*cipher, key_iv.bytes, body, false);
    }

    SshBuffer section(plain.bytes);
    if (section.read_u32() != section.read_u32()) {
        if (cipher_name == "none") throw InvalidArgumentError("Invalid OpenSSH private key");
        throw PassphraseError(std::string("Wrong passphrase for the private key"), false);
    }
    const QByteArray algorithm = section.read_string();
    SshPrivateKey key = SshPrivateKey::from_private_fields(algorithm, section);
    section.read_string();  // comment
    const QByteArray padding = section.read_raw(section.remaining());
    for (qsizetype i = 0; i < padding.size(); ++i) {
        if (padding[i] != char(i + 1)) throw InvalidArgumentError("Invalid padding in OpenSSH private key");
    }
    if (key.public_blob() != public_blob) throw InvalidArgumentError("Private and public key do not match");
    return key;
}

}  // namespace marivelt
