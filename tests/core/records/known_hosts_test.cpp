/*
 * Checks the store of trusted host keys against a database: which verdict a presented fingerprint
 * gets, and what accepting, replacing and deleting an entry leaves behind. Tests add a key through
 * the manager, then read it back through the manager or, for tombstones and row counts, through
 * SQL on the same database. The later tests pin that an RDP certificate and an SSH key at one
 * hostname and port are separate entries, both when accepted here and when a sync payload is
 * applied.
 */
#include "core/records/known_hosts.h"

#include "core/database/database_connection.h"
#include "core/database/known_host_kind.h"
#include "core/database_fixture.h"
#include "core/sync/payload_merge/payload_rules.h"
#include "core/sync/payloads/auxiliary_payload.h"
#include "core/sync/payloads/payload_store.h"

#include <gtest/gtest.h>

#include <thread>

using namespace marivelt;

namespace {

struct KnownHostsTest : marivelt::testing::DatabaseFixture {
    // The manager works on the fixture's own database, so rows written with db.execute are the
    // ones it reads.
    KnownHostsManager known{db};
};

}  // namespace

TEST_F(KnownHostsTest, VerdictsAgainstTheStoredKey) {
    EXPECT_EQ(known.verify_host_key("web", 22, "ssh-ed25519", "SHA256:a"), HostKeyStatus::NOT_FOUND);
    known.add_host_key("web", 22, "ssh-ed25519", "SHA256:a");
    EXPECT_EQ(known.verify_host_key("web", 22, "ssh-rsa", "SHA256:a"), HostKeyStatus::MATCH);  // type is not compared
    // The one stored entry is web:22 with SHA256:a. Another fingerprint there is a mismatch, while
    // another port or a differently cased hostname finds no entry at all and so counts as unknown,
    // not as changed.
    EXPECT_EQ(known.verify_host_key("web", 22, "ssh-ed25519", "SHA256:b"), HostKeyStatus::MISMATCH);
    EXPECT_EQ(known.verify_host_key("web", 2222, "ssh-ed25519", "SHA256:a"), HostKeyStatus::NOT_FOUND);
    EXPECT_EQ(known.verify_host_key("WEB", 22, "ssh-ed25519", "SHA256:a"), HostKeyStatus::NOT_FOUND);
    // The row exists but has no fingerprint to compare with. Presenting an empty one must not pass
    // as a match, and the entry must not be reported as missing either.
    db.execute("INSERT INTO known_hosts (hostname, port, key_type, host_key) VALUES ('bare', 22, 'ssh-rsa', '')");
    EXPECT_EQ(known.verify_host_key("bare", 22, "ssh-rsa", ""), HostKeyStatus::MISMATCH);  // null fingerprint
    EXPECT_EQ(host_key_status_text(HostKeyStatus::MATCH), "match");
    EXPECT_EQ(host_key_status_text(HostKeyStatus::MISMATCH), "mismatch");
    EXPECT_EQ(host_key_status_text(HostKeyStatus::NOT_FOUND), "not_found");
}

TEST_F(KnownHostsTest, AcceptingAgainReplacesTheKeyButKeepsTheEntry) {
    known.add_host_key("web", 22, "ssh-rsa", "SHA256:old");
    // Backdates both times so the second accept shows: without this the two accepts could carry
    // the same time, and a last_seen that was never refreshed would go unnoticed.
    db.execute("UPDATE known_hosts SET first_seen = '2020-01-01 00:00:00', last_seen = '2020-01-01 00:00:00'");
    const auto before = known.list_all().at(0);
    known.add_host_key("web", 22, "ssh-ed25519", "SHA256:new", "AAAA");
    const auto entries = known.list_all();
    ASSERT_EQ(entries.size(), 1u);
    const auto& entry = entries[0];
    // Same id and sync_uuid mean the row was updated in place. A delete followed by an insert
    // would give the entry a new identity for the sync.
    EXPECT_EQ(entry["id"], before["id"]);
    EXPECT_EQ(entry["sync_uuid"], before["sync_uuid"]);
    EXPECT_EQ(entry["first_seen"].to_text(), "2020-01-01 00:00:00");
    EXPECT_NE(entry["last_seen"].to_text(), "2020-01-01 00:00:00");
    EXPECT_EQ(entry["fingerprint"].to_text(), "SHA256:new");
    EXPECT_EQ(entry["key_type"].to_text(), "ssh-ed25519");
    EXPECT_EQ(entry["host_key"].to_text(), "AAAA");
    // Pins the columns and their order, so adding, dropping or moving a column in list_all fails
    // here.
    EXPECT_EQ(entry.column_names(), QStringList({"id", "hostname", "port", "key_type", "host_key", "fingerprint",
                                                 "first_seen", "last_seen", "sync_uuid", "updated_at"}));
}

TEST_F(KnownHostsTest, DeleteTombstonesAndForgets) {
    known.add_host_key("b", 22, "ssh-rsa", "SHA256:b");
    known.add_host_key("a", 22, "ssh-rsa", "SHA256:a");
    // Taken before the delete, because the sync_uuid is needed afterwards to compare with the
    // tombstone. "b" was added first, yet "a" is at index 0: the list is sorted by hostname, not
    // by insertion.
    const auto entries = known.list_all();
    EXPECT_EQ(entries[0]["hostname"].to_text(), "a");
    known.delete_by_id(entries[0]["id"].to_int());
    // No entry has this id. The call must pass quietly and write no tombstone, or the count at the
    // end would be 2.
    known.delete_by_id(9999);
    EXPECT_EQ(known.verify_host_key("a", 22, "ssh-rsa", "SHA256:a"), HostKeyStatus::NOT_FOUND);
    EXPECT_EQ(value("SELECT sync_uuid FROM sync_tombstones WHERE entity_type = 'known_hosts'"),
              entries[0]["sync_uuid"]);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones"), 1);
}

TEST_F(KnownHostsTest, VerifiesFromAWorkerThread) {
    known.add_host_key("web", 22, "ssh-rsa", "SHA256:a");
    // Starts at a value the final check rejects, so the test cannot pass unless the worker stored
    // its result.
    HostKeyStatus status = HostKeyStatus::NOT_FOUND;
    std::thread worker([&] { status = known.verify_host_key("web", 22, "ssh-rsa", "SHA256:a"); });
    // The join has to come before status is read: it ends the worker's write and makes it visible
    // here, where reading earlier would be a data race.
    worker.join();
    EXPECT_EQ(status, HostKeyStatus::MATCH);
}

// Views of the trusted keys follow changes made elsewhere: every add and delete is told
// to each listener until it is removed.
TEST_F(KnownHostsTest, ListenersHearEveryAddAndDeleteUntilRemoved) {
    int first = 0;
    int second = 0;
    const int first_id = known.add_change_listener([&] { ++first; });
    known.add_change_listener([&] { ++second; });
    known.add_host_key("web", 22, "ssh-rsa", "SHA256:a");
    // Replacing the key of an existing entry notifies as well, so two adds at one address bring
    // the count to 2 and the delete brings it to 3.
    known.add_host_key("web", 22, "ssh-rsa", "SHA256:b");
    EXPECT_EQ(first, 2);
    known.delete_by_id(known.list_all().at(0)["id"].to_int());
    EXPECT_EQ(first, 3);
    // Only the listener with this id goes. The add that follows leaves first at 3, while second,
    // never removed, reaches 4: three adds and one delete.
    known.remove_change_listener(first_id);
    known.add_host_key("db", 22, "ssh-rsa", "SHA256:c");
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 4);
}

// An RDP server's certificate and an SSH server's host key at one address and port are two trusts:
// meeting one never reads as a change of the other, and accepting one never erases the other,
// whichever came first.
TEST_F(KnownHostsTest, AnSshKeyAndAnRdpCertificateAtOneAddressStandApart) {
    const QString certificate = RDP_CERTIFICATE_KEY_TYPE;
    // Each order gets its own hostname, so entries left by the first pass cannot influence the
    // second, and the per-hostname counts stay at 2.
    for (const bool ssh_first : {true, false}) {
        SCOPED_TRACE(ssh_first ? "the SSH key trusted first" : "the certificate trusted first");
        const QString host = ssh_first ? "10.0.0.5" : "10.0.0.6";
        const auto trust_ssh = [&](const char* fingerprint) {
            // Checked before the add: the fingerprint must not already match, whatever certificate
            // is stored at the address.
            EXPECT_NE(known.verify_host_key(host, 3389, "ssh-ed25519", fingerprint), HostKeyStatus::MATCH);
            known.add_host_key(host, 3389, "ssh-ed25519", fingerprint);
        };
        const auto trust_certificate = [&](const char* fingerprint) {
            known.add_host_key(host, 3389, certificate, fingerprint);
        };
        if (ssh_first) {
            trust_ssh("SHA256:ssh");
            // With only the SSH key stored, the certificate lookup must come back empty rather
            // than return SHA256:ssh.
            EXPECT_EQ(known.trusted_fingerprint(host, 3389, certificate), std::nullopt);
            trust_certificate("AA:BB");
        } else {
            trust_certificate("AA:BB");
            EXPECT_EQ(known.verify_host_key(host, 3389, "ssh-ed25519", "SHA256:ssh"), HostKeyStatus::NOT_FOUND)
                << "an SSH server where a certificate is trusted is new, not changed";
            trust_ssh("SHA256:ssh");
        }
        EXPECT_EQ(known.verify_host_key(host, 3389, "ssh-ed25519", "SHA256:ssh"), HostKeyStatus::MATCH);
        EXPECT_EQ(known.trusted_fingerprint(host, 3389, certificate), "AA:BB");
        EXPECT_EQ(count("SELECT COUNT(*) FROM known_hosts WHERE hostname = ?", {host}), 2);

        // A changed SSH key leaves the certificate trusted, and a changed certificate the SSH key.
        known.add_host_key(host, 3389, "ssh-rsa", "SHA256:ssh-2");
        // The ssh-rsa key has just replaced the ssh-ed25519 one. SSH keys of different types share
        // one entry per address, and only the certificate type has an entry of its own, which is
        // why the row count is still 2 below.
        EXPECT_EQ(known.trusted_fingerprint(host, 3389, certificate), "AA:BB");
        trust_certificate("CC:DD");
        EXPECT_EQ(known.verify_host_key(host, 3389, "ssh-rsa", "SHA256:ssh-2"), HostKeyStatus::MATCH);
        // The earlier SSH fingerprint now mismatches, which shows it was replaced and not kept
        // beside the new one.
        EXPECT_EQ(known.verify_host_key(host, 3389, "ssh-rsa", "SHA256:ssh"), HostKeyStatus::MISMATCH);
        EXPECT_EQ(known.trusted_fingerprint(host, 3389, certificate), "CC:DD");
        EXPECT_EQ(count("SELECT COUNT(*) FROM known_hosts WHERE hostname = ?", {host}), 2);
    }
}

// A sync brings the other device's trusts: a certificate pulled for an address where this device
// trusts an SSH key joins it instead of settling against it as the same entry.
TEST_F(KnownHostsTest, APulledCertificateKeepsTheSshKeyOfItsAddress) {
    known.add_host_key("web", 3389, "ssh-ed25519", "SHA256:ssh");
    // Makes the local row old, while the pulled one is stamped 2030. If the two were settled as
    // one entry by time, the SSH key would be the one to lose, and the first check below would
    // fail.
    age("known_hosts");
    PayloadJson merged = payload_rules::empty_payload(auxiliary_payload());
    // The payload lists the certificate alone. The SSH key has no row in it and must still survive
    // the apply.
    merged["known_hosts"].push_back({{"sync_uuid", "8f6c1b8e-52a4-4c3e-9d59-0e7c5c2f1a01"},
                                     {"hostname", "web"},
                                     {"port", 3389},
                                     {"key_type", RDP_CERTIFICATE_KEY_TYPE},
                                     {"host_key", ""},
                                     {"fingerprint", "AA:BB"},
                                     {"updated_at", "2030-01-01T00:00:00Z"}});
    const SyncPayloadSpec spec = auxiliary_payload();
    db.connection(
        [&](DatabaseConnection& connection) { return payload_store::apply_payload(connection, spec, merged); });
    EXPECT_EQ(known.verify_host_key("web", 3389, "ssh-ed25519", "SHA256:ssh"), HostKeyStatus::MATCH);
    EXPECT_EQ(known.trusted_fingerprint("web", 3389, RDP_CERTIFICATE_KEY_TYPE), "AA:BB");
}
