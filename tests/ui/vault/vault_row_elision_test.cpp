// Long key and identity texts are shortened to the row, as the host rows do: the row never
// grows past the list and its other texts stay in view.
#include "ui/vault/identities/identities_view.h"
#include "ui/vault/identities/identity_list_item.h"
#include "ui/vault/keys/key_list_item.h"
#include "ui/vault/keys/keychain_view.h"
#include "ui/widgets/elided_label.h"

#include "vault_view_support.h"

#include <QScrollArea>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

class VaultRowElision : public UnlockedVaultFixture {
protected:
    // Shows `section` at a narrow width and gives its one row.
    template <typename Row>
    Row* shown_row(QWidget& section) {
        section.resize(420, 400);
        section.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&section));
        Row* row = section.findChild<Row*>();
        EXPECT_NE(row, nullptr);
        // The rows' width comes with the layout's next turn.
        EXPECT_TRUE(QTest::qWaitFor([&] { return row && row->isVisible() && row->width() <= 420; }, 10000));
        return row;
    }

    // The label lies within the row and, being an eliding label, fits its text to its width, shortened
    // when `shortened` says so (either way when it says nothing).
    static void expect_inside(QWidget* row, const char* name, std::optional<bool> shortened) {
        auto* label = row->findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        const QRect in_row(label->mapTo(row, QPoint(0, 0)), label->size());
        EXPECT_TRUE(row->rect().contains(in_row)) << name << " is cut off by the row";
        if (auto* elided = qobject_cast<ElidedLabel*>(label)) {
            const bool cut = label->text() != elided->full_text();
            if (shortened) {
                EXPECT_EQ(cut, *shortened) << name;
            }
            if (cut) {
                EXPECT_TRUE(label->text().endsWith(QStringLiteral("…"))) << name;
            }
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width()) << name;
        }
    }

    const QString long_text = QStringLiteral("production-database-replica-").repeated(12);
    WorkerPool pool{2};
};

}  // namespace

TEST_F(VaultRowElision, LongKeyAndIdentityTextsAreShortenedAndTheRestStaysInView) {
    struct Case {
        const char* name;
        QString key_label;
        QString identity_label;
        QString user;
        bool shortened;
    };
    const std::vector<Case> cases = {
        {"short texts", QStringLiteral("deploy"), QStringLiteral("admin"), QStringLiteral("root"), false},
        {"long texts", long_text, long_text, long_text, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        database->execute("DELETE FROM identities");
        database->execute("DELETE FROM ssh_keys");
        keychain->generate_key(QStringLiteral("ed25519"), 0, std::nullopt, c.key_label);
        identities->create_identity(c.identity_label, c.user, QStringLiteral("agent"), QString());

        KeychainView keys(*keychain, *store, *identities, pool);
        auto* key_row = shown_row<KeyListItem>(keys);
        ASSERT_NE(key_row, nullptr);
        expect_inside(key_row, "keyLabel", c.shortened);
        expect_inside(key_row, "keyFingerprint", std::nullopt);
        expect_inside(key_row, "keySize", false);
        EXPECT_EQ(key_row->findChild<QLabel*>("keySize")->text(), "256 bit") << "the size stays whole";

        IdentitiesView identities_view(*store, *identities, *keychain, workers);
        auto* identity_row = shown_row<IdentityListItem>(identities_view);
        ASSERT_NE(identity_row, nullptr);
        expect_inside(identity_row, "identityLabel", c.shortened);
        expect_inside(identity_row, "identityUser", c.shortened);
        expect_inside(identity_row, "authBadge", false);
    }
}
