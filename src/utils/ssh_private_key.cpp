#include "utils/ssh_private_key.h"

#include "utils/errors.h"
#include "utils/openssl_errors.h"
#include "utils/ssh_buffer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <QCryptographicHash>
#include <QStringList>

#include <functional>

namespace marivelt {

namespace {

struct BnDeleter {
    void operator()(BIGNUM* value) const { BN_clear_free(value); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;

struct CtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxDeleter>;

struct BldDeleter {
    void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamDeleter {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};

struct Curve {
    const char* openssl_name;
    const char* ssh_name;
    int bits;
};
constexpr Curve curves[] = {
    {"prime256v1", "nistp256", 256},
    {"secp384r1", "nistp384", 384},
    {"secp521r1", "nistp521", 521},
};

const Curve* curve_by_openssl_name(const QByteArray& name) {
    for (const auto& curve : curves) {
        if (name == curve.openssl_name) return &curve;
    }
    // OpenSSL also reports the NIST names for the same groups.
    if (name == "P-256") return &curves[0];
    if (name == "P-384") return &curves[1];
    if (name == "P-521") return &curves[2];
    return nullptr;
}

const Curve* curve_by_ssh_name(const QByteArray& name) {
    for (const auto& curve : curves) {
        if (name == curve.ssh_name) return &curve;
    }
    return nullptr;
}

BnPtr bn_param(const EVP_PKEY* key, const char* name) {
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &value) != 1 || !value)
        throw InvalidArgumentError(take_openssl_error(QStringLiteral("Cannot read key parameter %1").arg(name)));
    return BnPtr(value);
}

BnPtr bn_from(const QByteArray& magnitude) {
    BIGNUM* value =
        BN_bin2bn(reinterpret_cast<const unsigned char*>(magnitude.constData()), int(magnitude.size()), nullptr);
    if (!value) throw InvalidArgumentError(take_openssl_error(QStringLiteral("Invalid key integer")));
    return BnPtr(value);
}

QByteArray padded(const BIGNUM* value, int length) {
    QByteArray bytes(length, '\0');
    if (BN_bn2binpad(value, reinterpret_cast<unsigned char*>(bytes.data()), length) != length)
        throw InvalidArgumentError("Key integer does not fit its field");
    return bytes;
}

QByteArray raw_key(const EVP_PKEY* key, bool private_part) {
    size_t length = 0;
    auto get = private_part ? EVP_PKEY_get_raw_private_key : EVP_PKEY_get_raw_public_key;
    if (get(key, nullptr, &length) != 1)
        throw InvalidArgumentError(take_openssl_error(QStringLiteral("Cannot read Ed25519 key")));
    QByteArray bytes(static_cast<qsizetype>(length), '\0');
    if (get(key, reinterpret_cast<unsigned char*>(bytes.data()), &length) != 1)
        throw InvalidArgumentError(take_openssl_error(QStringLiteral("Cannot read Ed25519 key")));
    return bytes;
}

// The uncompressed point 0x04 || X || Y, whatever form the key was read in.
QByteArray uncompressed_point(const EVP_PKEY* key, int curve_bits) {
    const int field = (curve_bits + 7) / 8;
    QByteArray point(1, '\x04');
    point += padded(bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X).get(), field);
    point += padded(bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y).get(), field);
    return point;
}

EVP_PKEY* from_params(const char* type, OSSL_PARAM_BLD* bld) {
    std::unique_ptr<OSSL_PARAM, ParamDeleter> params(OSSL_PARAM_BLD_to_param(bld));
    CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1)
        throw InvalidArgumentError(take_openssl_error(QStringLiteral("Invalid %1 key").arg(type)));
    return key;
}

void check_pair(EVP_PKEY* key) {
    CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || EVP_PKEY_pairwise_check(ctx.get()) != 1) {
        EVP_PKEY_free(key);
        throw InvalidArgumentError(take_openssl_error(QStringLiteral("Private and public key do not match")));
    }
}

EVP_PKEY* generate_evp(const char* type, const std::function<bool(EVP_PKEY_CTX*)>& configure) {
    CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || !configure(ctx.get()) ||
        EVP_PKEY_generate(ctx.get(), &key) != 1)
        throw InvalidArgumentError(take_openssl_error(QStringLiteral("Key generation failed")));
    return key;
}

}  // namespace

SshPrivateKey::SshPrivateKey(EVP_PKEY* key) : _key(key) {
    if (!key) throw InvalidArgumentError("No key");
    switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_ED25519:
            _kind = QStringLiteral("ed25519");
            _bits = 256;
            return;
        case EVP_PKEY_RSA:
            _kind = QStringLiteral("rsa");
            _bits = EVP_PKEY_get_bits(key);
            return;
        case EVP_PKEY_EC: {
            char group[80] = {};
            size_t length = 0;
            if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1)
                throw InvalidArgumentError("Unsupported elliptic curve: explicit curve parameters");
            const Curve* curve = curve_by_openssl_name(QByteArray(group));
            if (!curve) throw InvalidArgumentError(QStringLiteral("Unsupported elliptic curve: %1").arg(group));
            _kind = QStringLiteral("ecdsa");
            _bits = curve->bits;
            _curve = curve->ssh_name;
            return;
        }
        default: {
            const char* name = EVP_PKEY_get0_type_name(key);
            throw InvalidArgumentError(QStringLiteral("Unsupported key type: %1").arg(name ? name : "unknown"));
        }
    }
}

SshPrivateKey SshPrivateKey::generate(const QString& key_type, int bits) {
    if (key_type == QLatin1String("ed25519")) {
        return SshPrivateKey(generate_evp("ED25519", [](EVP_PKEY_CTX*) { return true; }));
    }
    if (key_type == QLatin1String("rsa")) {
        return SshPrivateKey(generate_evp("RSA", [bits](EVP_PKEY_CTX* ctx) {
            BnPtr exponent(BN_new());
            return exponent && BN_set_word(exponent.get(), RSA_F4) == 1 &&
                   EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) == 1 &&
                   EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, exponent.get()) == 1;
        }));
    }
    if (key_type == QLatin1String("ecdsa")) {
        const char* group = bits <= 256 ? "P-256" : "P-384";
        return SshPrivateKey(
            generate_evp("EC", [group](EVP_PKEY_CTX* ctx) { return EVP_PKEY_CTX_set_group_name(ctx, group) == 1; }));
    }
    throw InvalidArgumentError(QStringLiteral("Unsupported key type: %1").arg(key_type));
}

QByteArray SshPrivateKey::algorithm() const {
    if (_kind == QLatin1String("ed25519")) return "ssh-ed25519";
    if (_kind == QLatin1String("rsa")) return "ssh-rsa";
    return "ecdsa-sha2-" + _curve;
}

QByteArray SshPrivateKey::curve_name() const {
    return _curve;
}

QByteArray SshPrivateKey::public_blob() const {
    SshBuffer blob;
    blob.write_string(algorithm());
    if (_kind == QLatin1String("ed25519")) {
        blob.write_string(raw_key(evp(), false));
    } else if (_kind == QLatin1String("rsa")) {
        blob.write_mpint(bn_param(evp(), OSSL_PKEY_PARAM_RSA_E).get());
        blob.write_mpint(bn_param(evp(), OSSL_PKEY_PARAM_RSA_N).get());
    } else {
        blob.write_string(_curve);
        blob.write_string(uncompressed_point(evp(), _bits));
    }
    return blob.data();
}

QString SshPrivateKey::public_line() const {
    return QString::fromLatin1(algorithm() + ' ' + public_blob().toBase64());
}

QByteArray SshPrivateKey::private_fields() const {
    SshBuffer fields;
    if (_kind == QLatin1String("ed25519")) {
        const QByteArray public_key = raw_key(evp(), false);
        QByteArray seed = raw_key(evp(), true);
        fields.write_string(public_key);
        fields.write_string(seed + public_key);
        OPENSSL_cleanse(seed.data(), seed.size());
    } else if (_kind == QLatin1String("rsa")) {
        fields.write_mpint(bn_param(evp(), OSSL_PKEY_PARAM_RSA_N).get());
        fields.write_mpint(bn_param(evp(), OSSL_PKEY_PARAM_RSA_E).get());
        fields.write_mpint(bn_param(evp(), OSSL_PKEY_PARAM_RSA_D).get());
        fields.write_mpint(bn_param(evp(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1).get());
        fields.write_mpint(bn_param(evp(), OSSL_PKEY_PARAM_RSA_FACTOR1).get());
        fields.write_mpint(bn_param(evp(), OSSL_PKEY_PARAM_RSA_FACTOR2).get());
    } else {
        fields.write_string(_curve);
        fields.write_string(uncompressed_point(evp(), _bits));
        fields.write_mpint(bn_param(evp(), OSSL_PKEY_PARAM_PRIV_KEY).get());
    }
    return fields.data();
}

SshPrivateKey SshPrivateKey::from_private_fields(const QByteArray& algorithm, SshBuffer& fields) {
    if (algorithm == "ssh-ed25519") {
        const QByteArray public_key = fields.read_string();
        QByteArray secret = fields.read_string();
        if (public_key.size() != 32 || secret.size() != 64 || secret.mid(32) != public_key)
            throw InvalidArgumentError("Invalid Ed25519 private key");
        EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                     reinterpret_cast<const unsigned char*>(secret.constData()), 32);
        OPENSSL_cleanse(secret.data(), secret.size());
        if (!key) throw InvalidArgumentError(take_openssl_error(QStringLiteral("Invalid Ed25519 private key")));
        SshPrivateKey result(key);
        if (raw_key(key, false) != public_key) throw InvalidArgumentError("Private and public key do not match");
        return result;
    }
    if (algorithm == "ssh-rsa") {
        const BnPtr n = bn_from(fields.read_mpint());
        const BnPtr e = bn_from(fields.read_mpint());
        const BnPtr d = bn_from(fields.read_mpint());
        const BnPtr iqmp = bn_from(fields.read_mpint());
        const BnPtr p = bn_from(fields.read_mpint());
        const BnPtr q = bn_from(fields.read_mpint());
        // The CRT exponents are not stored; OpenSSL wants them.
        BnPtr dmp1(BN_new()), dmq1(BN_new()), p1(BN_new()), q1(BN_new());
        std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> bn_ctx(BN_CTX_new(), BN_CTX_free);
        if (BN_is_zero(p.get()) || BN_is_zero(q.get()) || !dmp1 || !dmq1 || !p1 || !q1 || !bn_ctx ||
            !BN_sub(p1.get(), p.get(), BN_value_one()) || !BN_sub(q1.get(), q.get(), BN_value_one()) ||
            !BN_mod(dmp1.get(), d.get(), p1.get(), bn_ctx.get()) ||
            !BN_mod(dmq1.get(), d.get(), q1.get(), bn_ctx.get()))
            throw InvalidArgumentError(take_openssl_error(QStringLiteral("Invalid RSA private key")));
        std::unique_ptr<OSSL_PARAM_BLD, BldDeleter> bld(OSSL_PARAM_BLD_new());
        if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
            !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) ||
            !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) ||
            !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) ||
            !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) ||
            !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dmp1.get()) ||
            !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dmq1.get()) ||
            !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp.get()))
            throw InvalidArgumentError(take_openssl_error(QStringLiteral("Invalid RSA private key")));
        EVP_PKEY* key = from_params("RSA", bld.get());
        check_pair(key);
        return SshPrivateKey(key);
    }
    if (algorithm.startsWith("ecdsa-sha2-")) {
        const Curve* curve = curve_by_ssh_name(algorithm.mid(11));
        if (!curve) throw InvalidArgumentError(QStringLiteral("Unsupported key type: %1").arg(algorithm));
        if (fields.read_string() != curve->ssh_name) throw InvalidArgumentError("ECDSA curve does not match its key");
        const QByteArray point = fields.read_string();
        const BnPtr secret = bn_from(fields.read_mpint());
        std::unique_ptr<OSSL_PARAM_BLD, BldDeleter> bld(OSSL_PARAM_BLD_new());
        if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve->openssl_name, 0) ||
            !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.constData(),
                                              static_cast<size_t>(point.size())) ||
            !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, secret.get()))
            throw InvalidArgumentError(take_openssl_error(QStringLiteral("Invalid ECDSA private key")));
        EVP_PKEY* key = from_params("EC", bld.get());
        check_pair(key);
        return SshPrivateKey(key);
    }
    throw InvalidArgumentError(QStringLiteral("Unsupported key type: %1").arg(QString::fromLatin1(algorithm)));
}

QString SshPrivateKey::fingerprint_of_line(const QString& public_line) {
    const QStringList fields = public_line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString encoded = fields.size() > 1 ? fields[1] : public_line;
    const QByteArray blob = QByteArray::fromBase64(encoded.toLatin1());
    QByteArray digest = QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toBase64();
    while (digest.endsWith('=')) digest.chop(1);
    return QStringLiteral("SHA256:") + QString::fromLatin1(digest);
}

}  // namespace marivelt
