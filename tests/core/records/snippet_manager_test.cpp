/*
 * Checks snippets, their tags and their packages as stored in the database: how they are written,
 * listed, searched, reordered, duplicated and deleted. Records are created through small helpers
 * and read back through the manager, with SQL used to count tags and tombstones. Several tests
 * first age a table, which sets updated_at to 2000-01-01 00:00:00, so that a later look shows
 * which rows an operation stamped anew. That stamp matters because the sync relies on it to notice
 * changes.
 */
#include "core/records/snippet_manager.h"

#include "core/database_fixture.h"
#include "core/records/host_manager.h"

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

struct SnippetManagerTest : marivelt::testing::DatabaseFixture {
    SnippetManager snippets{db};

    // A tag list of nullopt means that none was given, which an update treats differently from an
    // empty list. The script is always "echo " plus the name, and the search test relies on that.
    std::int64_t snippet(const QString& name, int sort_order = 0, std::optional<QStringList> tags = std::nullopt,
                         std::optional<std::int64_t> package = std::nullopt) {
        Snippet record;
        record.name = name;
        record.script = "echo " + name;
        record.sort_order = sort_order;
        record.tags = std::move(tags);
        record.package_id = package;
        return snippets.create_snippet(record);
    }

    std::int64_t add_package(const QString& name, int sort_order = 0) {
        SnippetPackage record;
        record.name = name;
        record.sort_order = sort_order;
        return snippets.create_package(record);
    }

    QStringList names(const std::vector<Snippet>& list) {
        QStringList result;
        for (const auto& s : list) result << s.name;
        return result;
    }
};

}  // namespace

TEST_F(SnippetManagerTest, TagsAreTrimmedDeduplicatedAndReadInNameOrder) {
    // " db " is trimmed to "db" and merges with the other "db", and the blank entries are dropped.
    // "web" and "Web" differ in case and both stay, leaving three tags with the capital sorted
    // first.
    const auto id = snippet("deploy", 0, QStringList({" db ", "", "   ", "db", "web", "Web"}));
    const Snippet stored = snippets.get_snippet(id).value();
    EXPECT_EQ(stored.tags, QStringList({"Web", "db", "web"}));
    EXPECT_EQ(stored.sync_uuid.value_or("").size(), 36);
    EXPECT_FALSE(stored.run_as_sudo);
    EXPECT_EQ(snippets.get_snippet(snippet("plain"))->tags, QStringList());  // read snippets always have a list
    EXPECT_FALSE(snippets.get_snippet(id + 100));
}

TEST_F(SnippetManagerTest, UpdateReplacesTagsOnlyWhenAListIsGiven) {
    const auto id = snippet("deploy", 2, QStringList({"a", "b"}));
    age("snippets");
    Snippet changed = snippets.get_snippet(id).value();
    changed.script = "make deploy";
    changed.run_as_sudo = true;
    changed.color_label = "#3b82f6";
    // No list at all leaves the stored tags alone, so a caller can edit other fields without
    // knowing them. The empty list given further down does clear them.
    changed.tags.reset();
    snippets.update_snippet(changed);
    Snippet stored = snippets.get_snippet(id).value();
    EXPECT_EQ(stored.script, "make deploy");
    EXPECT_TRUE(stored.run_as_sudo);
    EXPECT_EQ(stored.color_label, "#3b82f6");
    EXPECT_EQ(stored.tags, QStringList({"a", "b"}));
    EXPECT_NE(stored.updated_at, "2000-01-01 00:00:00");

    changed.tags = QStringList();
    snippets.update_snippet(changed);
    EXPECT_EQ(snippets.get_snippet(id)->tags, QStringList());

    // No snippet has this id. With an empty tag list there is nothing to write and the call
    // passes, but a tag row would refer to a missing snippet and is refused. The count afterwards
    // shows that nothing of the failed update stayed.
    changed.id = id + 100;
    changed.tags = QStringList();
    EXPECT_NO_THROW(snippets.update_snippet(changed));
    changed.tags = QStringList({"x"});
    EXPECT_THROW(snippets.update_snippet(changed), IntegrityError);
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippet_tags"), 0);
}

TEST_F(SnippetManagerTest, DuplicateCopiesContentUnderANewIdentity) {
    const auto id = snippet("deploy", 4, QStringList({"a", "b"}));
    const auto copy = snippets.duplicate_snippet(id).value();
    const Snippet source = snippets.get_snippet(id).value();
    const Snippet duplicate = snippets.get_snippet(copy).value();
    EXPECT_EQ(duplicate.name, "deploy (copy)");
    // The copy is placed one after its source: 4 becomes 5.
    EXPECT_EQ(duplicate.sort_order, 5);
    EXPECT_EQ(duplicate.tags, QStringList({"a", "b"}));
    EXPECT_EQ(duplicate.script, source.script);
    EXPECT_NE(duplicate.sync_uuid, source.sync_uuid);
    // An unknown id yields no copy and adds no row, so the total remains the source and its one
    // duplicate.
    EXPECT_FALSE(snippets.duplicate_snippet(9999));
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets"), 2);
}

TEST_F(SnippetManagerTest, ReorderStampsOnlyTheSnippetsWhosePlaceChanged) {
    const auto a = snippet("a", 0);
    const auto b = snippet("b", 1);
    const auto c = snippet("c", 2);
    // Ageing comes after the creates, so any row still dated 2000 is one the reorder did not
    // touch.
    age("snippets");
    // "a" keeps place 0, while "c" moves from 2 to 1 and "b" from 1 to 2. Two rows get a new time
    // and one keeps the old, hence the count of 1. Stamping every row would make unmoved snippets
    // look edited to the sync.
    snippets.reorder_snippets({a, c, b});
    EXPECT_EQ(names(snippets.list_snippets()), QStringList({"a", "c", "b"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets WHERE updated_at = '2000-01-01 00:00:00'"), 1)
        << "the moved ones carry a new time for the sync";
    EXPECT_EQ(snippets.get_snippet(a)->updated_at, "2000-01-01 00:00:00");
    age("snippets");
    snippets.reorder_snippets({a, c, b});
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippets WHERE updated_at = '2000-01-01 00:00:00'"), 3)
        << "the same order again changes nothing";
}

TEST_F(SnippetManagerTest, ListNarrowsByPackageAndSearch) {
    const auto package = add_package("ops");
    snippet("Restart nginx", 1, std::nullopt, package);
    snippet("backup", 0, std::nullopt, package);
    Snippet described;
    described.name = "disk";
    described.script = "df -h";
    described.description = "Show NGINX volume";
    snippets.create_snippet(described);

    // The sort orders are the reverse of the insertion order, so "backup" with 0 comes before
    // "Restart nginx" with 1.
    EXPECT_EQ(names(snippets.list_snippets(1, package)), QStringList({"backup", "Restart nginx"}));
    // One hit comes from a name and the other from a description written "NGINX": the search
    // covers both fields and ignores case.
    EXPECT_EQ(names(snippets.list_snippets(1, std::nullopt, "nginx")), QStringList({"disk", "Restart nginx"}));
    // This text occurs only in a script, "echo backup", so scripts are searched too.
    EXPECT_EQ(names(snippets.list_snippets(1, std::nullopt, "echo b")), QStringList({"backup"}));
    // Quotes are matched as ordinary characters. No snippet contains this text, so the list is
    // empty.
    EXPECT_TRUE(snippets.list_snippets(1, std::nullopt, "' OR ''='").empty());
    EXPECT_TRUE(snippets.list_snippets(2).empty());
}

TEST_F(SnippetManagerTest, PackagesOrderUpdateAndDelete) {
    // "b" and "a" share sort order 1, so the name decides between them and "a" comes first
    // although it was added later. "z" with 0 leads, which leaves "b" at index 2, where the rename
    // picks it up.
    const auto b = add_package("b", 1);
    add_package("a", 1);
    SnippetPackage with_uuid;
    with_uuid.name = "z";
    with_uuid.sort_order = 0;
    with_uuid.sync_uuid = "ignored";
    snippets.create_package(with_uuid);
    auto packages = snippets.list_packages();
    ASSERT_EQ(packages.size(), 3u);
    EXPECT_EQ(packages[0].name, "z");
    EXPECT_NE(packages[0].sync_uuid, "ignored");  // packages always get a new identity
    EXPECT_EQ(packages[1].name, "a");

    age("snippet_packages");
    SnippetPackage renamed = packages[2];
    renamed.name = "bb";
    snippets.update_package(renamed);
    EXPECT_EQ(value("SELECT name FROM snippet_packages WHERE id = ?", {b}).to_text(), "bb");
    EXPECT_NE(value("SELECT updated_at FROM snippet_packages WHERE id = ?", {b}).to_text(), "2000-01-01 00:00:00");

    const auto inside = snippet("inside", 0, std::nullopt, b);
    // Aged before the package goes, to show that removing a package unlinks its snippets without
    // stamping them as changed.
    age("snippets");
    snippets.delete_package(b);
    // Deleting the package again finds nothing and adds no second tombstone.
    snippets.delete_package(b);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones WHERE entity_type = 'snippet_packages'"), 1);
    const Snippet left = snippets.get_snippet(inside).value();
    EXPECT_FALSE(left.package_id);
    EXPECT_EQ(left.updated_at, "2000-01-01 00:00:00");
}

TEST_F(SnippetManagerTest, DeleteTombstonesAndFreesStartupSnippetOfHosts) {
    const auto id = snippet("login", 0, QStringList({"a"}));
    // Read now, because the row is gone once the snippet is deleted and the tombstone must carry
    // this same identity.
    const auto sync_uuid = snippets.get_snippet(id)->sync_uuid;
    HostManager hosts(db);
    Host host;
    host.label = "web";
    host.ssh_startup_snippet_id = id;
    const auto host_id = hosts.create_host(host);

    snippets.delete_snippet(id);
    snippets.delete_snippet(id);
    EXPECT_FALSE(snippets.get_snippet(id));
    EXPECT_EQ(count("SELECT COUNT(*) FROM snippet_tags"), 0);
    EXPECT_EQ(value("SELECT sync_uuid FROM sync_tombstones WHERE entity_type = 'snippets'").to_text(), sync_uuid);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones"), 1);
    // Deleting the snippet must clear the host's reference to it.
    EXPECT_FALSE(hosts.get_host(host_id)->ssh_startup_snippet_id);

    const auto reused = snippet("unrelated");  // takes the freed id
    // The database hands the freed id out again. A host still holding the old number would now run
    // an unrelated snippet at startup, so the reference has to be cleared at deletion, not merely
    // found dangling later.
    EXPECT_EQ(reused, id);
    EXPECT_FALSE(hosts.get_host(host_id)->ssh_startup_snippet_id);
}

TEST_F(SnippetManagerTest, AllTagsAreDistinctAndSorted) {
    snippet("a", 0, QStringList({"web", "db"}));
    // "db" is on both snippets and must be listed once.
    snippet("b", 0, QStringList({"db", "Cache"}));
    EXPECT_EQ(snippets.list_all_tags(), QStringList({"Cache", "db", "web"}));
}
