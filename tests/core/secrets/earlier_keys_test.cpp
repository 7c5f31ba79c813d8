#include "core/secrets/earlier_keys.h"

#include "utils/crypto.h"

#include <gtest/gtest.h>

#include <vector>

namespace marivelt {
namespace {

std::vector<QByteArray> keys(int count) {
    std::vector<QByteArray> made;
    for (int i = 0; i < count; ++i) made.push_back(derive_key(QStringLiteral("password %1").arg(i), generate_salt()));
    return made;
}

QByteArray record_after(int changes, const std::vector<QByteArray>& chain) {
    QByteArray record;
    for (int i = 0; i < changes; ++i) record = EarlierKeys::after_change(record, chain[i], chain[i + 1]);
    return record;
}

// A secret made under one key of a chain of changes, read under the key now held.
TEST(EarlierKeys, ASecretFromAnyKeyOfTheChainIsBroughtToTheHeldKey) {
    struct Case {
        const char* what;
        int changes;  // made along the chain
        int made_under;
        int held;
        bool readable;
    };
    const Case cases[] = {
        {"one change, under the key left", 1, 0, 1, true},
        {"three changes, under the first key", 3, 0, 3, true},
        {"three changes, under the key held", 3, 3, 3, true},
        // The change was written down but did not complete: the key left in place reads its own record.
        {"a last change that did not complete", 3, 1, 2, true},
        {"more changes than the record keeps", EarlierKeys::MAX_KEYS + 1, 0, EarlierKeys::MAX_KEYS + 1, false},
        {"the oldest key the record still keeps", EarlierKeys::MAX_KEYS + 1, 1, EarlierKeys::MAX_KEYS + 1, true},
    };
    set_kdf_iterations_for_testing(1000);
    const std::vector<QByteArray> chain = keys(EarlierKeys::MAX_KEYS + 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray token = encrypt("proxy-secret", chain[c.made_under]);
        const QByteArray record = record_after(c.changes, chain);
        const std::optional<QByteArray> carried = EarlierKeys::bring_to(token, record, chain[c.held]);
        ASSERT_EQ(carried.has_value(), c.readable);
        if (carried) {
            EXPECT_EQ(decrypt(*carried, chain[c.held]), "proxy-secret");
        }
    }
    // A key that never was part of the chain opens nothing in it, nor a token of another vault.
    const std::vector<QByteArray> strangers = keys(2);
    EXPECT_TRUE(EarlierKeys::open(record_after(3, chain), strangers[0]).empty());
    EXPECT_FALSE(EarlierKeys::bring_to(encrypt("x", strangers[1]), record_after(3, chain), chain[3]));
    // Whatever stands in the file, only token lines are looked at.
    EXPECT_FALSE(EarlierKeys::bring_to(encrypt("x", chain[0]), QByteArray(70000, '\n') + "junk", chain[1]));
    set_kdf_iterations_for_testing(PBKDF2_ITERATIONS);
}

}  // namespace
}  // namespace marivelt
