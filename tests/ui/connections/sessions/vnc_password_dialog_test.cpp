#include "ui/connections/sessions/vnc_password_dialog.h"

#include <QCheckBox>
#include <QLabel>

#include <gtest/gtest.h>

namespace marivelt {
namespace {

// Where the password cannot be kept, the dialog says why instead of leaving "save" out unexplained.
TEST(VncPasswordDialog, OffersSaveOrSaysWhyItCannot) {
    using Saving = VncPasswordDialog::Saving;
    struct Case {
        const char* name;
        Saving saving;
        bool offers_save;
        const char* reason;  // what the note must mention; empty: no note
    };
    const Case cases[] = {
        {"the host has an identity", Saving::OFFERED, true, ""},
        {"the host has no identity", Saving::NO_IDENTITY, false, "this host has none"},
        {"the vault is locked", Saving::VAULT_LOCKED, false, "while the vault is locked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VncPasswordDialog dialog(QStringLiteral("desk.example"), false, c.saving);
        EXPECT_EQ(dialog.findChild<QCheckBox*>(QStringLiteral("save")) != nullptr, c.offers_save);
        const auto* note = dialog.findChild<QLabel*>(QStringLiteral("saveNote"));
        if (c.offers_save) {
            EXPECT_EQ(note, nullptr);
            continue;
        }
        ASSERT_NE(note, nullptr);
        EXPECT_TRUE(note->text().contains(QString::fromLatin1(c.reason))) << qPrintable(note->text());
        EXPECT_TRUE(note->wordWrap());
        EXPECT_FALSE(dialog.save_requested());
    }
}

}  // namespace
}  // namespace marivelt
