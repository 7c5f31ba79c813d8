/*
 * Tries the secret fields of records against the opening function it was given. opens asks whether
 * one copy can be read, same_secrets whether two copies hold the same; both go through plaintext,
 * which decodes the stored base64 text and hands the token to _open. Decrypted bytes live only for
 * the comparison and are wiped before either method returns.
 */
#include "core/sync/payload_merge/secret_check.h"

#include "core/sync/payloads/payload_members.h"
#include "utils/crypto.h"

#include <openssl/crypto.h>

namespace marivelt {

namespace {

bool holds_no_secret(const PayloadJson* value) {
    return !value || value->is_null() || (value->is_string() && value->get_ref<const std::string&>().empty());
}

bool same_bytes(const QByteArray& one, const QByteArray& other) {
    // The sizes must match first, as CRYPTO_memcmp reads the same length from both; its running
    // time does not depend on where the bytes differ.
    return one.size() == other.size() &&
           CRYPTO_memcmp(one.constData(), other.constData(), static_cast<size_t>(one.size())) == 0;
}

}  // namespace

std::optional<QByteArray> SecretCheck::plaintext(const PayloadJson* value) const {
    if (!_open || !value || !value->is_string()) return std::nullopt;
    const std::string& text = value->get_ref<const std::string&>();
    // fromRawData wraps the text without copying it, and decoding stops at the first invalid
    // character instead of skipping it.
    const auto token =
        QByteArray::fromBase64Encoding(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!token) return std::nullopt;
    return _open(*token);
}

bool SecretCheck::opens(const SyncEntity& entity, const PayloadJson& record) const {
    if (!_open) return true;
    for (const QString& field : entity.secrets) {
        const PayloadJson* value = payload_members::member(record, field.toStdString());
        if (holds_no_secret(value)) continue;
        std::optional<QByteArray> plain = plaintext(value);
        if (!plain) return false;
        secure_wipe(*plain);
    }
    return true;
}

bool SecretCheck::same_secrets(const SyncEntity& entity, const PayloadJson& one, const PayloadJson& other) const {
    for (const QString& field : entity.secrets) {
        const std::string key = field.toStdString();
        const PayloadJson* first = payload_members::member(one, key);
        const PayloadJson* second = payload_members::member(other, key);
        if (holds_no_secret(first) && holds_no_secret(second)) continue;
        // Equal stored values need no key, so this also settles fields when nothing can be opened.
        if (first && second && *first == *second) continue;
        std::optional<QByteArray> first_plain = plaintext(first);
        std::optional<QByteArray> second_plain = plaintext(second);
        // Two fields that both fail to open count as different, not as equal.
        const bool same = first_plain && second_plain && same_bytes(*first_plain, *second_plain);
        if (first_plain) secure_wipe(*first_plain);
        if (second_plain) secure_wipe(*second_plain);
        if (!same) return false;
    }
    return true;
}

}  // namespace marivelt
