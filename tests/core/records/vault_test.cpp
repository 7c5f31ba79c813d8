/*
 * Checks that a vault hands out the same managers for its whole life while its database is opened,
 * closed and opened again.
 */
#include "core/records/vault.h"

#include "core/database/database.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace marivelt;

TEST(Vault, HoldsOneOfEachManagerAndReopensAfterClose) {
    QTemporaryDir dir;
    Database db(dir.filePath("marivelt.db"));
    Vault vault(db);
    EXPECT_FALSE(db.is_open());  // building touches no file
    // Addresses are taken before initialize, which runs twice, to show that it never rebuilds a
    // manager and that pointers held by callers stay valid.
    HostManager* hosts = &vault.hosts();
    SnippetManager* snippets = &vault.snippets();
    vault.initialize();
    vault.initialize();
    EXPECT_EQ(&vault.hosts(), hosts);
    EXPECT_EQ(&vault.snippets(), snippets);
    EXPECT_EQ(&vault.database(), &db);

    Host host;
    host.label = "web";
    const auto id = vault.hosts().create_host(host);
    vault.close();
    EXPECT_FALSE(db.is_open());
    // Using a manager after close opens the database again on demand.
    EXPECT_EQ(vault.hosts().get_host(id)->label, "web");
}

TEST(Vault, InitializeRaisesDatabaseErrors) {
    QTemporaryDir dir;
    // The parent folders do not exist, so the file cannot be created. Constructing the vault still
    // succeeds, and the error appears at initialize.
    Database db(dir.filePath("no/such/folder/marivelt.db"));
    Vault vault(db);
    EXPECT_THROW(vault.initialize(), OperationalError);
}
