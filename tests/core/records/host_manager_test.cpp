/*
 * Tests how HostManager stores hosts, groups and tags, and what it writes beside them: sync uuids,
 * updated_at times and sync_tombstones rows. The tests make rows through the host, tag and
 * add_group helpers, or by raw SQL where odd values are wanted, then read them back through the
 * manager or by SQL. Where updated_at matters, a test calls age on the table, after which its rows
 * carry 2000-01-01 00:00:00, so a row with another time has been written since. That call must
 * therefore follow the setup writes and precede the call under test.
 */
#include "core/records/host_manager.h"

#include "core/database_fixture.h"

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

// db comes from the base class, and bases are constructed before members, so hosts can be
// initialized from it. The creating helpers return the new row's id, which the tests pass to later
// calls.
struct HostManagerTest : marivelt::testing::DatabaseFixture {
    HostManager hosts{db};

    // The default address is an empty string, not null. Tests that need a null address reset the
    // field or write the row by SQL.
    std::int64_t host(const QString& label, const QString& address = "", int sort_order = 0,
                      const QString& protocol = "ssh") {
        Host record;
        record.label = label;
        record.address = address;
        record.sort_order = sort_order;
        record.protocol = protocol;
        return hosts.create_host(record);
    }

    std::int64_t tag(const QString& name) {
        Tag record;
        record.name = name;
        return hosts.create_tag(record);
    }

    std::int64_t add_group(const QString& name, int sort_order = 0, std::optional<std::int64_t> parent = std::nullopt) {
        Group record;
        record.name = name;
        record.sort_order = sort_order;
        record.parent_id = parent;
        return hosts.create_group(record);
    }

    // Reduces a listing to its labels, so that one comparison checks both which hosts came back
    // and in what order.
    QStringList labels(const std::vector<Host>& list) {
        QStringList result;
        for (const auto& h : list) result << h.label;
        return result;
    }
};

}  // namespace

TEST_F(HostManagerTest, DefaultHostRoundTrips) {
    // These defaults belong to the Host struct, before the database is involved. The second half
    // of the test checks that create_host stores them and fills in what the struct leaves open:
    // id, sync_uuid and the two times.
    const Host blank;
    EXPECT_FALSE(blank.id);
    EXPECT_EQ(blank.protocol, "ssh");
    EXPECT_EQ(blank.ssh_port, 22);
    EXPECT_EQ(blank.ssh_keep_alive, 60);
    EXPECT_EQ(blank.rdp_port, 3389);
    EXPECT_EQ(blank.rdp_resolution, "1920x1080");
    EXPECT_EQ(blank.rdp_color_depth, 32);
    EXPECT_EQ(blank.vnc_port, 5900);
    EXPECT_EQ(blank.vnc_quality, "auto");
    EXPECT_TRUE(blank.rdp_clipboard);
    EXPECT_TRUE(blank.vnc_clipboard);
    EXPECT_EQ(blank.serial_baud_rate, 115200);
    EXPECT_EQ(blank.serial_data_bits, 8);
    EXPECT_EQ(blank.serial_stop_bits, "1");
    EXPECT_EQ(blank.serial_parity, "none");
    EXPECT_EQ(blank.serial_flow_control, "none");
    EXPECT_TRUE(blank.tags.empty());

    const auto id = hosts.create_host(blank);
    const Host stored = hosts.get_host(id).value();
    EXPECT_EQ(stored.id, id);
    EXPECT_EQ(stored.label, "");
    EXPECT_EQ(stored.address, "");
    EXPECT_EQ(stored.protocol, "ssh");
    // A uuid in text form has 32 hex digits and 4 hyphens. With value_or an unset uuid fails the
    // check as size 0 and does not throw.
    EXPECT_EQ(stored.sync_uuid.value_or("").size(), 36);
    EXPECT_EQ(stored.connect_count, 0);
    EXPECT_TRUE(stored.created_at && stored.updated_at);
    EXPECT_FALSE(stored.last_connected);
    EXPECT_TRUE(stored.tags.empty());
    EXPECT_TRUE(stored.rdp_clipboard);
    EXPECT_FALSE(hosts.get_host(id + 1));
}

TEST_F(HostManagerTest, NullColumnsReadAsStored) {
    // Plain SQL puts in values that a Host with its defaults would not carry. A null ssh_port must
    // read as unset and not fall back to the 22 that a blank Host starts with.
    db.execute(
        "INSERT INTO hosts (vault_id, label, address, rdp_audio, rdp_clipboard, ssh_port) "
        "VALUES (1, 'x', NULL, NULL, 5, NULL)");
    const Host stored = hosts.list_hosts().at(0);
    EXPECT_FALSE(stored.rdp_audio);     // null flag: false
    EXPECT_TRUE(stored.rdp_clipboard);  // any non-zero: true
    EXPECT_FALSE(stored.address);       // null text stays null
    EXPECT_FALSE(stored.ssh_port);
}

TEST_F(HostManagerTest, SyncUuidIsKeptWhenGivenAndMustBeUnique) {
    Host record;
    record.sync_uuid = "11111111-2222-4333-8444-555555555555";
    const auto id = hosts.create_host(record);
    EXPECT_EQ(hosts.get_host(id)->sync_uuid, record.sync_uuid);
    // The record still carries the uuid of the first host, so this insert breaks uniqueness. Its
    // id was never set and plays no part.
    EXPECT_THROW(hosts.create_host(record), IntegrityError);
    record.sync_uuid.reset();
    const auto copy = hosts.create_host(record);
    // record.sync_uuid is empty by now, so this checks that create_host generated a uuid for the
    // copy.
    EXPECT_NE(hosts.get_host(copy)->sync_uuid, record.sync_uuid);
}

TEST_F(HostManagerTest, UpdateRewritesFieldsButNotBookkeeping) {
    const auto id = host("web", "10.0.0.1");
    const auto t = tag("prod");
    hosts.add_tag_to_host(id, t);
    db.execute(
        "UPDATE hosts SET connect_count = 7, last_connected = '2024-01-01 00:00:00', "
        "created_at = '1999-01-01 00:00:00'");
    // The record is read after this, so it carries the old updated_at itself. The later check thus
    // shows that update_host writes a fresh time and does not copy the one in the record.
    age("hosts");
    Host changed = hosts.get_host(id).value();
    const auto sync_uuid = changed.sync_uuid;
    changed.label = "web-2";
    changed.address.reset();
    changed.rdp_multimon = true;
    // This edit and the next one must have no effect: the uuid stays as it was and connect_count
    // stays 7, because update_host does not take such bookkeeping from the record.
    changed.sync_uuid = "other";
    changed.connect_count = 0;
    hosts.update_host(changed);

    const Host stored = hosts.get_host(id).value();
    EXPECT_EQ(stored.label, "web-2");
    EXPECT_FALSE(stored.address);
    EXPECT_TRUE(stored.rdp_multimon);
    EXPECT_EQ(stored.sync_uuid, sync_uuid);
    EXPECT_EQ(stored.connect_count, 7);
    EXPECT_EQ(stored.last_connected, "2024-01-01 00:00:00");
    EXPECT_EQ(stored.created_at, "1999-01-01 00:00:00");
    EXPECT_NE(stored.updated_at, "2000-01-01 00:00:00");
    ASSERT_EQ(stored.tags.size(), 1u);

    changed.id = id + 100;  // no such row: nothing happens
    EXPECT_NO_THROW(hosts.update_host(changed));
}

TEST_F(HostManagerTest, ReorderAndListOrder) {
    std::vector<std::int64_t> ids;
    // All nine hosts start with sort_order 3, so before the reorder only the label decides their
    // order.
    for (const char* label : {"h1", "h2", "h3", "h4", "h5", "h6", "h7"}) ids.push_back(host(label, "", 3));
    host("beta", "", 3);
    host("Zulu", "", 3);
    age("hosts");
    // The three named hosts must end up below 3, in the order given: h7, h3, h5. The other six
    // still tie at 3 and follow by label in byte order, where the capital Z of Zulu comes before
    // the b of beta. The count below shows that only the three moved rows get a new updated_at.
    hosts.reorder_hosts({ids[6], ids[2], ids[4]});
    EXPECT_EQ(labels(hosts.list_hosts()), QStringList({"h7", "h3", "h5", "Zulu", "beta", "h1", "h2", "h4", "h6"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM hosts WHERE updated_at != '2000-01-01 00:00:00'"), 3);
}

TEST_F(HostManagerTest, ListFiltersCombine) {
    const auto group = add_group("prod");
    const auto web = host("Web server", "web.example.com");
    const auto db_host = host("database", "10.0.0.5", 0, "rdp");
    const auto other = host("100% cpu", "box_1");
    hosts.move_host_to_group(web, group);
    hosts.move_host_to_group(db_host, group);
    const auto a = tag("a");
    const auto b = tag("b");
    hosts.add_tag_to_host(web, a);
    hosts.add_tag_to_host(web, b);
    hosts.add_tag_to_host(db_host, a);

    // The first argument is the vault and the second the group; search text, protocol and tags
    // follow. Filters that are given must hold together, and nullopt, an empty text or an empty
    // tag list leaves its filter out.
    EXPECT_EQ(labels(hosts.list_hosts(1, group)), QStringList({"Web server", "database"}));
    EXPECT_EQ(labels(hosts.list_hosts(1, std::nullopt, "WEB")), QStringList({"Web server"}));
    EXPECT_EQ(labels(hosts.list_hosts(1, std::nullopt, "10.0")), QStringList({"database"}));
    EXPECT_EQ(labels(hosts.list_hosts(1, std::nullopt, "%")), QStringList({"100% cpu"}));  // a percent sign is itself
    // The search covers the address as well as the label: this text occurs in box_1, the address
    // of the host labelled 100% cpu.
    EXPECT_EQ(labels(hosts.list_hosts(1, std::nullopt, "x_1")), QStringList({"100% cpu"}));
    EXPECT_TRUE(hosts.list_hosts(1, std::nullopt, "' OR 1=1 --").empty());
    EXPECT_EQ(labels(hosts.list_hosts(1, std::nullopt, "", "rdp")), QStringList({"database"}));
    EXPECT_EQ(hosts.list_hosts(1, std::nullopt, "", "").size(), 3u);
    // A host must carry all the tags named, not just one of them: database has a but not b and
    // drops out.
    EXPECT_EQ(labels(hosts.list_hosts(1, std::nullopt, "", "", {a, b})), QStringList({"Web server"}));
    // Repeated tags count once. If the number of matching links were compared with the length of
    // the list, {a, a} would ask for two where each host has one link to a, and both hosts would
    // be lost.
    EXPECT_EQ(labels(hosts.list_hosts(1, std::nullopt, "", "", {a, a})), QStringList({"Web server", "database"}));
    EXPECT_EQ(labels(hosts.list_hosts(1, std::nullopt, "", "", {b, b, b})), QStringList({"Web server"}));
    EXPECT_EQ(hosts.list_hosts(1, std::nullopt, "", "", {}).size(), 3u);
    EXPECT_EQ(labels(hosts.list_hosts(1, group, "web", "ssh", {a})), QStringList({"Web server"}));
    EXPECT_TRUE(hosts.list_hosts(2).empty());

    // A filter picks hosts but does not trim what they carry, so the host found by text still has
    // both of its tags, ordered by name.
    const auto listed = hosts.list_hosts(1, std::nullopt, "web");
    ASSERT_EQ(listed.at(0).tags.size(), 2u);
    EXPECT_EQ(listed[0].tags[0].name, "a");
    EXPECT_EQ(listed[0].tags[1].name, "b");
    EXPECT_EQ(hosts.get_host(other)->tags.size(), 0u);
}

TEST_F(HostManagerTest, ListedTagsAreInByteOrderLikeASingleHostsTags) {
    const auto h = host("web");
    for (const char* name : {"\xc3\xa4rger", "alpha", "Zed", "_x", "\xf0\x9f\x94\xa5", "\xef\xbf\xbd"}) {
        hosts.add_tag_to_host(h, tag(QString::fromUtf8(name)));
    }
    QStringList listed, single;
    const auto all = hosts.list_hosts();
    for (const auto& t : all.at(0).tags) listed << t.name;
    for (const auto& t : hosts.get_host_tags(h)) single << t.name;
    EXPECT_EQ(listed, single);
    // By first byte the names run Zed 0x5A, _x 0x5F, alpha 0x61, then 0xC3, 0xEF and 0xF0.
    // Comparing QStrings by UTF-16 unit would swap the last two, since a character beyond U+FFFF
    // starts with a surrogate, which is less than U+FFFD.
    EXPECT_EQ(listed.first(), "Zed");
    EXPECT_EQ(listed.last(), QString::fromUtf8("\xf0\x9f\x94\xa5"));  // 4-byte UTF-8 after U+FFFD
}

// The list attaches every host's tags from one pass over the links; each listed host must carry the
// tags a read of that host alone joins to it, whatever its ids and whatever odd links a copy of the
// database from elsewhere holds (links to missing tags, null or text ids).
TEST_F(HostManagerTest, ListedTagsAreThoseOfAHostReadAloneWhateverTheIds) {
    // Ids built from this do not fit 32 bits. The last case also reaches from INT64_MIN + 1 to
    // INT64_MAX, a span that overflows int64 if the smallest id is subtracted from the largest.
    constexpr std::int64_t wide = std::int64_t{1} << 40;
    struct Case {
        const char* name;
        std::vector<std::int64_t> host_ids;
        std::vector<std::int64_t> tag_ids;
    };
    const Case cases[] = {
        {"dense ids", {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4}},
        {"dense ids with gaps", {2, 3, 7, 11, 12, 20}, {1, 5, 6, 9}},
        {"ids far apart", {-5, 0, 7, wide, INT64_MAX, INT64_MIN + 1}, {0, 3, wide / 32, -2}},
    };
    // With enforcement on, the links to absent tags and hosts added below would be refused. It
    // also stops cascades, which is why each round empties all three tables itself.
    db.execute("PRAGMA foreign_keys = OFF");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* table : {"host_tags", "hosts", "tags"}) db.execute(std::string("DELETE FROM ") + table);
        for (size_t i = 0; i < c.host_ids.size(); ++i) {
            // Labels against id order, so that the list's order is not the links' order.
            db.execute("INSERT INTO hosts (id, vault_id, label) VALUES (?, 1, ?)",
                       {c.host_ids[i], QString("host-%1").arg(c.host_ids.size() - i)});
        }
        // Tag names run against id order too. In the first case tags 1 to 4 are named tag-4 to
        // tag-1, so a host with tags 1, 2 and 3 must list tag-2 first, which is tag 3.
        for (size_t i = 0; i < c.tag_ids.size(); ++i) {
            db.execute("INSERT INTO tags (id, sync_uuid, name) VALUES (?, ?, ?)",
                       {c.tag_ids[i], new_sync_uuid(), QString("tag-%1").arg(c.tag_ids.size() - i)});
        }
        // Host i carries the tags from i on, up to three; the last host none.
        for (size_t i = 0; i + 1 < c.host_ids.size(); ++i) {
            // With four tags, hosts 0 to 3 get 3, 3, 2 and 1 links. Host 4 starts at k = 4, past
            // the last tag, and so gets none either.
            for (size_t k = i; k < c.tag_ids.size() && k < i + 3; ++k) {
                db.execute("INSERT INTO host_tags (host_id, tag_id, sync_uuid) VALUES (?, ?, ?)",
                           {c.host_ids[i], c.tag_ids[k], new_sync_uuid()});
            }
        }
        // A link to a tag that is gone, and links naming a tag or a host by null or by text.
        const std::int64_t first = c.host_ids[0];
        // None of these five rows joins a host to a tag, so they must add nothing to a list. The
        // texts stay texts even in an integer column, because SQLite converts only text that looks
        // like a number.
        db.execute("INSERT INTO host_tags (host_id, tag_id) VALUES (?, 999999)", {first});
        db.execute("INSERT INTO host_tags (host_id, tag_id) VALUES (?, NULL)", {first});
        db.execute("INSERT INTO host_tags (host_id, tag_id) VALUES (?, 'tag')", {first});
        db.execute("INSERT INTO host_tags (host_id, tag_id) VALUES (NULL, ?)", {c.tag_ids[0]});
        db.execute("INSERT INTO host_tags (host_id, tag_id) VALUES ('host', ?)", {c.tag_ids[0]});

        const auto listed = hosts.list_hosts();
        ASSERT_EQ(listed.size(), c.host_ids.size());
        // Comparing the two reads alone would also pass if both lost the same links; the total
        // pins down how many there must be.
        size_t attached = 0;
        for (const Host& host : listed) {
            SCOPED_TRACE("host " + std::to_string(host.id.value()));
            const auto alone = hosts.get_host_tags(host.id.value());
            ASSERT_EQ(host.tags.size(), alone.size());
            for (size_t i = 0; i < alone.size(); ++i) {
                // Going through the table's own column list compares each mapped field and takes
                // in a column added there later without a change here.
                for (const auto& column : tag_table().columns()) {
                    EXPECT_EQ(column.get(host.tags[i]), column.get(alone[i])) << column.name;
                }
            }
            attached += host.tags.size();
        }
        EXPECT_EQ(attached, 9u);  // 3 + 3 + 2 + 1
    }
}

TEST_F(HostManagerTest, HostsListedWithTheSameTagsKeepTheirOwnWhenOneChanges) {
    const auto x = tag("x"), y = tag("y"), z = tag("z");
    const auto a = host("a"), b = host("b"), c = host("c"), d = host("d"), e = host("e");
    // Hosts a, b and c end with the same two tags, c linked in the opposite order, while d has a
    // part of that set and e a superset. This gives a list that reuses equal tag lists both the
    // cases to join and the cases to keep apart.
    for (const auto& [owner, linked] : std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>>{
             {a, {x, y}}, {b, {x, y}}, {c, {y, x}}, {d, {x}}, {e, {x, y, z}}}) {
        for (const auto tag_id : linked) hosts.add_tag_to_host(owner, tag_id);
    }
    auto names = [](const Host& listed) {
        QStringList found;
        for (const Tag& t : listed.tags) found << t.name;
        return found;
    };
    auto listed = hosts.list_hosts();
    ASSERT_EQ(labels(listed), (QStringList{"a", "b", "c", "d", "e"}));
    // The same set linked in another order is the same list; a part or a superset of it is not.
    for (int i : {0, 1, 2}) EXPECT_EQ(names(listed[i]), (QStringList{"x", "y"})) << i;
    EXPECT_EQ(names(listed[3]), QStringList{"x"});
    EXPECT_EQ(names(listed[4]), (QStringList{"x", "y", "z"}));

    // The edits are made in memory on hosts whose lists were equal when read. Neither may show in
    // another listed host, and the fresh listing at the end shows that they do not reach later
    // reads.
    listed[0].tags[0].name = "changed";
    listed[1].tags.clear();
    EXPECT_EQ(names(listed[0]), (QStringList{"changed", "y"}));
    EXPECT_TRUE(listed[1].tags.isEmpty());
    EXPECT_EQ(names(listed[2]), (QStringList{"x", "y"}));
    EXPECT_EQ(names(hosts.list_hosts()[0]), (QStringList{"x", "y"}));
}

TEST_F(HostManagerTest, TagLinksKeepTheirSyncIdentity) {
    const auto h = host("web");
    const auto z = tag("zeta");
    const auto a = tag("Alpha");
    hosts.add_tag_to_host(h, z);
    const auto first_uuid = value("SELECT sync_uuid FROM host_tags");
    age("host_tags");
    // Adding a link that exists is no error and makes no second row: the link keeps its uuid and
    // only its updated_at moves on.
    hosts.add_tag_to_host(h, z);
    EXPECT_EQ(count("SELECT COUNT(*) FROM host_tags"), 1);
    EXPECT_EQ(value("SELECT sync_uuid FROM host_tags"), first_uuid);
    EXPECT_NE(value("SELECT updated_at FROM host_tags").to_text(), "2000-01-01 00:00:00");

    hosts.add_tag_to_host(h, a);
    const auto tags = hosts.get_host_tags(h);
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].name, "Alpha");
    EXPECT_EQ(hosts.list_tags().at(1).name, "zeta");
    // No tag 999 exists, so the foreign key refuses the link. The next line fails for another
    // reason: tag names are unique.
    EXPECT_THROW(hosts.add_tag_to_host(h, 999), IntegrityError);
    EXPECT_THROW(tag("zeta"), IntegrityError);

    hosts.remove_tag_from_host(h, z);
    hosts.remove_tag_from_host(h, z);  // gone already: nothing more
    const auto tombstone = db.fetchone("SELECT entity_type, sync_uuid, deleted_at FROM sync_tombstones").value();
    EXPECT_EQ(tombstone[0].to_text(), "host_tags");
    EXPECT_EQ(tombstone[1], first_uuid);
    EXPECT_TRUE(is_tombstone_time(tombstone[2].to_text()));
    // The second removal found no link, so it must not leave a second tombstone.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones"), 1);
}

TEST_F(HostManagerTest, GroupsListUpdateAndDeleteWithSubGroups) {
    const auto top = add_group("top", 1);
    const auto sub = add_group("sub", 0, top);
    add_group("Other", 1);
    auto groups = hosts.list_groups();
    ASSERT_EQ(groups.size(), 3u);
    // sub has sort_order 0 and comes first. Other and top tie at 1, and the capital O sorts before
    // the small t, which leaves top at index 2, where the rename below picks it up.
    EXPECT_EQ(groups[0].name, "sub");
    EXPECT_EQ(groups[1].name, "Other");
    EXPECT_EQ(groups[0].icon, "folder");

    age("groups_");
    Group renamed = groups[2];
    renamed.name = "top-2";
    hosts.update_group(renamed);
    EXPECT_EQ(value("SELECT name FROM groups_ WHERE id = ?", {top}).to_text(), "top-2");
    EXPECT_NE(value("SELECT updated_at FROM groups_ WHERE id = ?", {top}).to_text(), "2000-01-01 00:00:00");

    const auto in_top = host("a");
    const auto in_sub = host("b");
    hosts.move_host_to_group(in_top, top);
    hosts.move_host_to_group(in_sub, sub);
    // Deleting top takes sub with it, but hosts in either group survive and only lose their
    // group_id. Two tombstones in all means that no host was recorded as deleted.
    hosts.delete_group(top);
    EXPECT_EQ(count("SELECT COUNT(*) FROM groups_ WHERE id IN (?, ?)", {top, sub}), 0);
    // The subgroup goes with its own tombstone.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones WHERE entity_type = 'groups'"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones"), 2);
    EXPECT_FALSE(hosts.get_host(in_top)->group_id);
    EXPECT_FALSE(hosts.get_host(in_sub)->group_id);
}

TEST_F(HostManagerTest, DeleteHostKeepsHistoryAndClearsJumpHostDefaults) {
    const auto h = host("web");
    hosts.add_tag_to_host(h, tag("a"));
    // The history row keeps its own copy of the label, so it still names the host once host_id has
    // been set to null.
    db.execute("INSERT INTO connection_history (host_id, host_label) VALUES (?, 'web')", {h});
    Group group_record;
    group_record.name = "g";
    group_record.default_jump_host_id = h;
    const auto group = hosts.create_group(group_record);
    // The group must be aged before the delete, so that the last time check can tell that clearing
    // its default_jump_host_id also renewed its updated_at.
    age("groups_");
    hosts.delete_host(h);
    EXPECT_FALSE(hosts.get_host(h));
    EXPECT_TRUE(value("SELECT host_id FROM connection_history").is_null());
    EXPECT_EQ(count("SELECT COUNT(*) FROM host_tags"), 0);
    // The host and its tag link, which the cascade removed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones WHERE entity_type = 'host_tags'"), 1);
    EXPECT_TRUE(value("SELECT default_jump_host_id FROM groups_ WHERE id = ?", {group}).is_null());
    EXPECT_NE(value("SELECT updated_at FROM groups_").to_text(), "2000-01-01 00:00:00");

    // A new host never gets the freed id, nor is it taken for the old jump host.
    EXPECT_NE(host("new"), h);
    // The deleted host was the only row in its table. A plain SQLite integer key would hand out
    // the same id again, and any reference left behind would then point at the new host.
    EXPECT_TRUE(value("SELECT default_jump_host_id FROM groups_ WHERE id = ?", {group}).is_null());
    hosts.delete_host(9999);  // missing: no error, no tombstone
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones"), 2);
}

TEST_F(HostManagerTest, RefusedDeleteLeavesEverythingAsItWas) {
    const auto jump = host("jump");
    Host behind;
    behind.label = "behind";
    // This reference blocks the delete, whereas a group's default_jump_host_id, as in the test
    // above, is simply cleared.
    behind.ssh_host_chain_id = jump;
    hosts.create_host(behind);
    Group group_record;
    group_record.name = "g";
    group_record.default_jump_host_id = jump;
    const auto group = hosts.create_group(group_record);
    // The delete touches several tables, so a refusal must undo all of it: the host is still
    // there, no tombstone remains and the group still names its jump host.
    EXPECT_THROW(hosts.delete_host(jump), IntegrityError);
    EXPECT_TRUE(hosts.get_host(jump));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones"), 0);
    EXPECT_EQ(value("SELECT default_jump_host_id FROM groups_ WHERE id = ?", {group}).to_int(), jump);
}

TEST_F(HostManagerTest, DeletedIdentityAndSnippetAreNoLongerNamed) {
    Host record;
    record.label = "web";
    // This test creates no identity 3 and no snippet 4, and the insert accepts the ids all the
    // same. The references are therefore cleared by the two calls below and not by deleting a row.
    record.ssh_identity_id = 3;
    record.ssh_startup_snippet_id = 4;
    const auto h = hosts.create_host(record);
    const auto other = host("other");
    Group group_record;
    group_record.name = "g";
    group_record.default_identity_id = 3;
    const auto group = hosts.create_group(group_record);
    age("hosts");
    age("groups_");
    // Both functions are static and work on a connection passed in, so a caller can run them
    // together with its own statements. Clearing an identity covers hosts as well as the defaults
    // of groups.
    db.connection([](DatabaseConnection& connection) {
        HostManager::clear_identity_references(connection, 3);
        HostManager::clear_snippet_references(connection, 4);
    });
    const Host stored = hosts.get_host(h).value();
    EXPECT_FALSE(stored.ssh_identity_id);
    EXPECT_FALSE(stored.ssh_startup_snippet_id);
    EXPECT_NE(stored.updated_at, "2000-01-01 00:00:00");
    EXPECT_EQ(hosts.get_host(other)->updated_at, "2000-01-01 00:00:00");  // rows not naming them are untouched
    EXPECT_TRUE(value("SELECT default_identity_id FROM groups_ WHERE id = ?", {group}).is_null());
    EXPECT_NE(value("SELECT updated_at FROM groups_").to_text(), "2000-01-01 00:00:00");
}

// The list reads its hosts row by row, lending equal text from one host to the next; each
// listed host must carry every field as a read of that host alone gives it.
TEST_F(HostManagerTest, ListedHostsCarryEveryFieldAsAHostReadAlone) {
    // Every column set, every nullable column null, the defaults, and again all set but with
    // other values, so that each field follows a neighbour that differs and one that matches.
    std::vector<std::string> filled, nulled, others;
    // The column names come from the database schema, so a column added to hosts is covered
    // without a change here.
    for (const auto& column : db.fetchall("SELECT name, type FROM pragma_table_info('hosts')")) {
        const std::string name = column[0].to_text().toStdString();
        // Keys and unique columns keep what the insert gave them.
        if (name == "id" || name == "sync_uuid" || name == "vault_id" || name == "group_id" ||
            name == "ssh_host_chain_id") {
            continue;
        }
        const bool text = column[1].to_text() == "TEXT" || column[1].to_text() == "TIMESTAMP";
        if (name == "protocol") {
            filled.push_back(name + " = 'rdp'");
            others.push_back(name + " = 'vnc'");
        } else if (name == "vnc_quality") {
            filled.push_back(name + " = 'lan'");
            others.push_back(name + " = 'low'");
        } else if (name == "serial_parity") {
            filled.push_back(name + " = 'even'");
            others.push_back(name + " = 'odd'");
        } else if (name == "serial_flow_control") {
            filled.push_back(name + " = 'rtscts'");
            others.push_back(name + " = 'xonxoff'");
        } else if (text) {
            filled.push_back(name + " = '" + name + "-1'");
            others.push_back(name + " = '" + name + "-\u00e9'");
        } else {
            // For a flag column 7 and 1 both read as true, so it is the null rows that make a flag
            // differ between hosts.
            filled.push_back(name + " = 7");
            others.push_back(name + " = 1");
        }
        // label and protocol are left out, so a row with nulls keeps the h and ssh that the host
        // helper gave it.
        if (name != "label" && name != "protocol") nulled.push_back(name + " = NULL");
    }
    auto joined = [](const std::vector<std::string>& parts) {
        std::string sql;
        for (const auto& part : parts) sql += (sql.empty() ? "" : ", ") + part;
        return sql;
    };
    // The null pointer stands for a host left with its defaults; the cast gives all elements one
    // type, which the braced list needs. sort_order is among the assigned columns, so the listing
    // does not follow insertion order: a filled host at 7 comes after one of the others at 1,
    // although it was inserted first.
    for (const auto* assignments : {&filled, &filled, &nulled, &others, static_cast<std::vector<std::string>*>(nullptr),
                                    &filled, &nulled, &nulled}) {
        const auto id = host("h");
        if (assignments) db.execute("UPDATE hosts SET " + joined(*assignments) + " WHERE id = ?", {id});
    }

    const auto listed = hosts.list_hosts();
    ASSERT_EQ(listed.size(), 8u);
    for (const Host& host : listed) {
        const Host alone = hosts.get_host(host.id.value()).value();
        for (const auto& column : host_table().columns()) {
            SCOPED_TRACE(std::string(column.name) + " of host " + std::to_string(*host.id));
            EXPECT_EQ(column.get(host), column.get(alone));
            // Null is compared on its own, so the test does not depend on how == treats a null
            // against an empty text.
            EXPECT_EQ(column.get(host).is_null(), column.get(alone).is_null());
        }
    }
}
