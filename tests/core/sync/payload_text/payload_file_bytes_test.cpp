/*
 * Runs a whole sync of a small database and compares the three files it uploads with texts pinned
 * here. Rows go in as SQL with fixed uuids and times, one device syncs them through the
 * identities, records and auxiliary payloads, and the uploaded bytes are read back from the
 * harness's cloud. The inserts and the pinned texts belong together: a changed row, column
 * default, member order or indentation shows up as a difference.
 */
#include "core/sync/payloads/auxiliary_payload.h"
#include "core/sync/payloads/identities_payload.h"
#include "core/sync/payloads/records_payload.h"
#include "support/sync_harness.h"

#include <gtest/gtest.h>

#include <utility>

namespace marivelt::testing {
namespace {

// One record of every kind, with fixed times, as a small vault holds them.
void fill_small_vault(Database& database) {
    // Order matters, since later rows refer to earlier ones by literal row ids such as ssh_key_id
    // 1 or group_id 2. That works while these tables start empty and number their rows from 1. In
    // the files such links appear as sync uuids, so group_id 2 becomes "g-2".
    database.connection([](DatabaseConnection& c) {
        // Written in the database form with a blank; the files must show it as
        // 2024-05-01T10:00:00Z.
        const char* at = "2024-05-01 10:00:00";
        // OR IGNORE lets this pass when vault 1 already exists, and the rows below can then rely
        // on that id.
        c.execute("INSERT OR IGNORE INTO vaults (id, name) VALUES (1, 'Personal')");
        // The key is eight raw bytes, two control bytes and six letters, and is bound as a
        // parameter. The file holds it as the base64 text AQJzZWNyZXQ=, which shows that binary
        // columns are encoded and not written as text.
        c.execute(
            "INSERT INTO ssh_keys (sync_uuid, vault_id, label, key_type, encrypted_private_key, public_key, bits, "
            "updated_at) VALUES ('k-1', 1, 'deploy key', 'ed25519', ?, 'ssh-ed25519 AAAA', 256, ?)",
            {QByteArray("\x01\x02secret", 8), at});
        c.execute(
            "INSERT INTO identities (sync_uuid, vault_id, label, username, auth_type, ssh_key_id, updated_at) VALUES "
            "('i-1', 1, 'Łukasz', 'root', 'key', 1, ?)",
            {at});
        c.execute("INSERT INTO snippet_packages (sync_uuid, vault_id, name, updated_at) VALUES ('p-1', 1, 'ops', ?)",
                  {at});
        // The \n is a real line break in the stored script and must come back as the two
        // characters \n in the JSON.
        c.execute(
            "INSERT INTO snippets (sync_uuid, vault_id, name, script, package_id, updated_at) VALUES "
            "('s-1', 1, 'uptime', 'uptime\n', 1, ?)",
            {at});
        // This row has no uuid of its own: it ends up as "daily" in the tags list inside the
        // snippet's record.
        c.execute("INSERT INTO snippet_tags (snippet_id, name) VALUES (1, 'daily')");
        c.execute("INSERT INTO groups_ (sync_uuid, vault_id, name, updated_at) VALUES ('g-1', 1, 'web', ?)", {at});
        // The second group covers what the first leaves null, a parent and a default identity, and
        // its name has quotes that the file must escape.
        c.execute(
            "INSERT INTO groups_ (sync_uuid, vault_id, name, parent_id, default_identity_id, updated_at) VALUES "
            "('g-2', 1, 'edge \"eu\"', 1, 1, ?)",
            {at});
        c.execute("INSERT INTO tags (sync_uuid, name, color, updated_at) VALUES ('t-1', 'prod', '#ff0000', ?)", {at});
        // Many host columns are not set here, yet the file lists them, for example ssh_port 22.
        // Their schema defaults are therefore pinned too. rdp_audio is given as 1 and must be
        // written as true.
        c.execute(
            "INSERT INTO hosts (sync_uuid, vault_id, group_id, label, address, ssh_identity_id, rdp_audio, notes, "
            "updated_at) VALUES ('h-1', 1, 2, 'web 1', '10.0.0.1', 1, 1, 'zażółć', ?)",
            {at});
        c.execute("INSERT INTO host_tags (sync_uuid, host_id, tag_id, updated_at) VALUES ('l-1', 1, 1, ?)", {at});
        // The password bytes pw are pinned as cHc= in base64. This row goes into the identities
        // file, although the host it names by uuid is in the records file.
        c.execute(
            "INSERT INTO host_user_passwords (sync_uuid, host_id, label, username, encrypted_password, updated_at) "
            "VALUES ('u-1', 1, 'admin', 'admin', ?, ?)",
            {QByteArray("pw"), at});
        c.execute(
            "INSERT INTO port_forward_rules (sync_uuid, vault_id, host_id, direction, local_port, remote_host, "
            "remote_port, updated_at) VALUES ('r-1', 1, 1, 'local', 8080, 'localhost', 80, ?)",
            {at});
        c.execute(
            "INSERT INTO known_hosts (sync_uuid, hostname, port, key_type, host_key, updated_at) VALUES "
            "('n-1', '10.0.0.1', 22, 'ssh-ed25519', 'AAAA', ?)",
            {at});
        c.execute(
            "INSERT INTO connection_history (sync_uuid, host_id, host_label, protocol, connected_at, updated_at) "
            "VALUES ('c-1', 1, 'web 1', 'ssh', '2099-01-01 10:00:00', ?)",
            {at});
        // The two entity types show how tombstones are spread over the files: the hosts one is in
        // the records file alone, the snippets one is in both the identities and the records file,
        // and the auxiliary file has an empty list.
        c.execute(
            "INSERT INTO sync_tombstones (entity_type, sync_uuid, deleted_at) VALUES "
            "('hosts', 'h-0', '2099-01-01T00:00:00Z'), ('snippets', 's-0', '2099-01-01T00:00:00Z')");
    });
}

// The bytes written today, kept as they are (outside formatting).
const char* const IDENTITIES_FILE = R"pinned({
  "version": 1,
  "ssh_keys": [
    {
      "sync_uuid": "k-1",
      "updated_at": "2024-05-01T10:00:00Z",
      "vault_id": 1,
      "label": "deploy key",
      "key_type": "ed25519",
      "encrypted_private_key": "AQJzZWNyZXQ=",
      "public_key": "ssh-ed25519 AAAA",
      "encrypted_passphrase": null,
      "fingerprint": null,
      "bits": 256
    }
  ],
  "identities": [
    {
      "sync_uuid": "i-1",
      "updated_at": "2024-05-01T10:00:00Z",
      "vault_id": 1,
      "label": "\u0141ukasz",
      "username": "root",
      "auth_type": "key",
      "encrypted_password": null,
      "ssh_key_sync_uuid": "k-1"
    }
  ],
  "snippet_packages": [
    {
      "sync_uuid": "p-1",
      "updated_at": "2024-05-01T10:00:00Z",
      "vault_id": 1,
      "name": "ops",
      "icon": null,
      "sort_order": 0
    }
  ],
  "snippets": [
    {
      "sync_uuid": "s-1",
      "updated_at": "2024-05-01T10:00:00Z",
      "vault_id": 1,
      "name": "uptime",
      "script": "uptime\n",
      "description": null,
      "run_as_sudo": false,
      "color_label": null,
      "sort_order": 0,
      "package_sync_uuid": "p-1",
      "tags": [
        "daily"
      ]
    }
  ],
  "host_user_passwords": [
    {
      "sync_uuid": "u-1",
      "updated_at": "2024-05-01T10:00:00Z",
      "label": "admin",
      "username": "admin",
      "encrypted_password": "cHc=",
      "sort_order": 0,
      "host_sync_uuid": "h-1"
    }
  ],
  "tombstones": [
    {
      "entity_type": "snippets",
      "sync_uuid": "s-0",
      "deleted_at": "2099-01-01T00:00:00Z"
    }
  ]
})pinned";

const char* const RECORDS_FILE = R"pinned({
  "version": 2,
  "groups": [
    {
      "sync_uuid": "g-1",
      "updated_at": "2024-05-01T10:00:00Z",
      "name": "web",
      "icon": "folder",
      "color": null,
      "sort_order": 0,
      "default_identity_sync_uuid": null,
      "parent_sync_uuid": null,
      "default_identity_id": null,
      "default_jump_host_id": null
    },
    {
      "sync_uuid": "g-2",
      "updated_at": "2024-05-01T10:00:00Z",
      "name": "edge \"eu\"",
      "icon": "folder",
      "color": null,
      "sort_order": 0,
      "default_identity_sync_uuid": "i-1",
      "parent_sync_uuid": "g-1",
      "default_identity_id": 1,
      "default_jump_host_id": null
    }
  ],
  "tags": [
    {
      "sync_uuid": "t-1",
      "updated_at": "2024-05-01T10:00:00Z",
      "name": "prod",
      "color": "#ff0000"
    }
  ],
  "hosts": [
    {
      "sync_uuid": "h-1",
      "updated_at": "2024-05-01T10:00:00Z",
      "vault_id": 1,
      "ssh_port": 22,
      "ssh_keep_alive": 60,
      "rdp_port": 3389,
      "rdp_color_depth": 32,
      "vnc_port": 5900,
      "telnet_port": 23,
      "serial_baud_rate": 115200,
      "serial_data_bits": 8,
      "terminal_font_size": null,
      "sort_order": 0,
      "ssh_agent_forwarding": false,
      "ssh_x11_forwarding": false,
      "ssh_compression": false,
      "rdp_audio": true,
      "rdp_clipboard": true,
      "vnc_view_only": false,
      "vnc_clipboard": true,
      "telnet_raw_mode": false,
      "label": "web 1",
      "address": "10.0.0.1",
      "protocol": "ssh",
      "rdp_username": null,
      "rdp_domain": null,
      "rdp_resolution": "1920x1080",
      "rdp_drive_mapping": null,
      "vnc_quality": "auto",
      "serial_port_path": null,
      "serial_stop_bits": "1",
      "serial_parity": "none",
      "serial_flow_control": "none",
      "terminal_theme": null,
      "terminal_font": null,
      "notes": "za\u017c\u00f3\u0142\u0107",
      "color_label": null,
      "group_sync_uuid": "g-2",
      "ssh_host_chain_sync_uuid": null,
      "ssh_identity_sync_uuid": "i-1",
      "ssh_startup_snippet_sync_uuid": null,
      "ssh_identity_id": 1,
      "ssh_startup_snippet_id": null
    }
  ],
  "host_tags": [
    {
      "sync_uuid": "l-1",
      "updated_at": "2024-05-01T10:00:00Z",
      "host_sync_uuid": "h-1",
      "tag_sync_uuid": "t-1"
    }
  ],
  "tombstones": [
    {
      "entity_type": "hosts",
      "sync_uuid": "h-0",
      "deleted_at": "2099-01-01T00:00:00Z"
    },
    {
      "entity_type": "snippets",
      "sync_uuid": "s-0",
      "deleted_at": "2099-01-01T00:00:00Z"
    }
  ]
})pinned";

// Covers forms the other two lack: an empty list is written as [] on one line, and connected_at, a
// time column other than updated_at, is also turned into the T and Z form. Columns left out of the
// insert appear as null or as their default, such as auto_start true.
const char* const AUXILIARY_FILE = R"pinned({
  "version": 1,
  "port_forward_rules": [
    {
      "sync_uuid": "r-1",
      "updated_at": "2024-05-01T10:00:00Z",
      "vault_id": 1,
      "label": null,
      "direction": "local",
      "bind_address": "127.0.0.1",
      "local_port": 8080,
      "remote_host": "localhost",
      "remote_port": 80,
      "auto_start": true,
      "host_sync_uuid": "h-1"
    }
  ],
  "known_hosts": [
    {
      "sync_uuid": "n-1",
      "updated_at": "2024-05-01T10:00:00Z",
      "hostname": "10.0.0.1",
      "port": 22,
      "key_type": "ssh-ed25519",
      "host_key": "AAAA",
      "fingerprint": null
    }
  ],
  "connection_history": [
    {
      "sync_uuid": "c-1",
      "updated_at": "2024-05-01T10:00:00Z",
      "host_label": "web 1",
      "address": null,
      "protocol": "ssh",
      "connected_at": "2099-01-01T10:00:00Z",
      "disconnected_at": null,
      "duration_seconds": null,
      "host_sync_uuid": "h-1"
    }
  ],
  "tombstones": []
})pinned";

// Other devices read these files as they are written today: member order, number and
// time forms, escapes, indentation. A change to how they are built must keep every byte.
TEST(PayloadFileBytes, TheFilesOfASmallVaultAreWrittenByteForByteAsBefore) {
    // The payloads, the master password and the rows must all be in place before sync runs, as the
    // files are read right after that one call.
    SyncHarness harness;
    harness.a->engine->set_payloads({identities_payload(), records_payload(), auxiliary_payload()});
    harness.a->credentials->set_master_password("correct horse");
    fill_small_vault(*harness.a->database);
    harness.a->sync();
    // Stops the test unless the sync started and completed once with no other event; without that,
    // comparing the files would say little about how they are built.
    ASSERT_EQ(harness.a->events, QStringList({"started", "completed"}));
    const std::pair<const char*, const char*> files[] = {{"sync_identities_v1.json", IDENTITIES_FILE},
                                                         {"sync_records_v2.json", RECORDS_FILE},
                                                         {"sync_auxiliary_v1.json", AUXILIARY_FILE}};
    // Compares raw bytes rather than parsed JSON, so a mere change of spacing fails. All three
    // files are checked even when the first one differs.
    for (const auto& [name, pinned] : files)
        EXPECT_EQ(harness.cloud_bytes(QString::fromLatin1(name)), QByteArray(pinned)) << name;
}

}  // namespace
}  // namespace marivelt::testing
