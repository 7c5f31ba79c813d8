/*
 * Holds the SQL text of the current schema as two lists, tables and indexes, for a caller to
 * execute; nothing here touches a database. The table statements skip a table that exists,
 * whatever its columns, so they build a new file in full but leave an older file's tables as they
 * were. SchemaMigrations closes that gap, and only then can the index list run, since it names
 * columns that an older file may lack. A change of the schema therefore often needs an edit both
 * here and in the migrations.
 */
#include "core/database/schema_statements.h"

namespace marivelt {

// The foreign keys decide what goes with a deleted row, while the connection has them switched on.
// Deleting a vault takes its groups, hosts, keys and snippets along; deleting a group takes its
// subgroups but leaves its hosts, with group_id NULL. History rows outlive their host in the same
// way, and connection_history keeps the label and address to stay readable. A reference without an
// action, such as ssh_host_chain_id, refuses the deletion of a host still in use as a link.
// Columns such as ssh_identity_id have no REFERENCES, so SQLite neither checks nor clears them.
const std::vector<const char*>& schema_table_statements() {
    // The rules that allow one of several values are spelt as comparisons, not IN lists:
    // SQLite builds a temporary index for an IN list of more than two values at every row
    // it writes, which made a new device's first sync several times slower per host.
    static const std::vector<const char*> statements = {
        R"(CREATE TABLE IF NOT EXISTS vaults (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL DEFAULT 'Personal',
    description TEXT,
    is_default BOOLEAN DEFAULT 0,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
))",
        R"(CREATE TABLE IF NOT EXISTS groups_ (
    id INTEGER PRIMARY KEY,
    sync_uuid TEXT UNIQUE,
    vault_id INTEGER NOT NULL REFERENCES vaults(id) ON DELETE CASCADE,
    parent_id INTEGER REFERENCES groups_(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    icon TEXT DEFAULT 'folder',
    color TEXT,
    default_identity_id INTEGER,
    default_jump_host_id INTEGER,
    sort_order INTEGER DEFAULT 0,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
))",
        R"(CREATE TABLE IF NOT EXISTS tags (
    id INTEGER PRIMARY KEY,
    sync_uuid TEXT UNIQUE,
    name TEXT NOT NULL UNIQUE,
    color TEXT NOT NULL DEFAULT '#6c757d',
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
))",
        R"(CREATE TABLE IF NOT EXISTS hosts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    sync_uuid TEXT UNIQUE,
    vault_id INTEGER NOT NULL REFERENCES vaults(id) ON DELETE CASCADE,
    group_id INTEGER REFERENCES groups_(id) ON DELETE SET NULL,
    label TEXT NOT NULL,
    address TEXT,
    protocol TEXT NOT NULL DEFAULT 'ssh' CHECK (protocol = 'ssh' OR protocol = 'rdp' OR protocol = 'vnc' OR protocol = 'telnet' OR protocol = 'serial'),
    ssh_port INTEGER DEFAULT 22,
    ssh_identity_id INTEGER,
    ssh_host_chain_id INTEGER REFERENCES hosts(id),
    ssh_startup_snippet_id INTEGER,
    ssh_keep_alive INTEGER DEFAULT 60,
    ssh_agent_forwarding BOOLEAN DEFAULT 0,
    ssh_x11_forwarding BOOLEAN DEFAULT 0,
    ssh_compression BOOLEAN DEFAULT 0,
    rdp_port INTEGER DEFAULT 3389,
    rdp_username TEXT,
    rdp_domain TEXT,
    rdp_resolution TEXT DEFAULT '1920x1080',
    rdp_color_depth INTEGER DEFAULT 32,
    rdp_audio BOOLEAN DEFAULT 0,
    rdp_clipboard BOOLEAN DEFAULT 1,
    rdp_drive_mapping TEXT,
    rdp_smartcard BOOLEAN DEFAULT 0,
    rdp_drives_enabled BOOLEAN DEFAULT 0,
    rdp_printers BOOLEAN DEFAULT 0,
    rdp_fullscreen BOOLEAN DEFAULT 0,
    rdp_multimon BOOLEAN DEFAULT 0,
    vnc_port INTEGER DEFAULT 5900,
    vnc_quality TEXT DEFAULT 'auto' CHECK (vnc_quality = 'auto' OR vnc_quality = 'lan' OR vnc_quality = 'broadband' OR vnc_quality = 'low'),
    vnc_view_only BOOLEAN DEFAULT 0,
    vnc_clipboard BOOLEAN DEFAULT 1,
    telnet_port INTEGER DEFAULT 23,
    telnet_raw_mode BOOLEAN DEFAULT 0,
    serial_port_path TEXT,
    serial_baud_rate INTEGER DEFAULT 115200,
    serial_data_bits INTEGER DEFAULT 8,
    serial_stop_bits TEXT DEFAULT '1',
    serial_parity TEXT DEFAULT 'none' CHECK (serial_parity = 'none' OR serial_parity = 'even' OR serial_parity = 'odd' OR serial_parity = 'mark' OR serial_parity = 'space'),
    serial_flow_control TEXT DEFAULT 'none' CHECK (serial_flow_control = 'none' OR serial_flow_control = 'xonxoff' OR serial_flow_control = 'rtscts' OR serial_flow_control = 'dsrdtr'),
    terminal_theme TEXT,
    terminal_font TEXT,
    terminal_font_size INTEGER,
    notes TEXT,
    color_label TEXT,
    last_connected TIMESTAMP,
    connect_count INTEGER DEFAULT 0,
    sort_order INTEGER DEFAULT 0,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
))",
        R"(CREATE TABLE IF NOT EXISTS host_tags (
    host_id INTEGER REFERENCES hosts(id) ON DELETE CASCADE,
    tag_id INTEGER REFERENCES tags(id) ON DELETE CASCADE,
    sync_uuid TEXT UNIQUE,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (host_id, tag_id)
))",
        R"(CREATE TABLE IF NOT EXISTS ssh_keys (
    id INTEGER PRIMARY KEY,
    vault_id INTEGER NOT NULL REFERENCES vaults(id) ON DELETE CASCADE,
    label TEXT NOT NULL,
    key_type TEXT NOT NULL CHECK (key_type = 'rsa' OR key_type = 'ed25519' OR key_type = 'ecdsa' OR key_type = 'rsa-cert' OR key_type = 'ed25519-cert'),
    encrypted_private_key BLOB,
    public_key TEXT,
    encrypted_passphrase BLOB,
    fingerprint TEXT,
    bits INTEGER,
    sync_uuid TEXT UNIQUE,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
))",
        R"(CREATE TABLE IF NOT EXISTS identities (
    id INTEGER PRIMARY KEY,
    vault_id INTEGER NOT NULL REFERENCES vaults(id) ON DELETE CASCADE,
    label TEXT NOT NULL,
    username TEXT NOT NULL,
    auth_type TEXT NOT NULL DEFAULT 'password' CHECK (auth_type = 'password' OR auth_type = 'key' OR auth_type = 'key+passphrase' OR auth_type = 'agent'),
    encrypted_password BLOB,
    ssh_key_id INTEGER REFERENCES ssh_keys(id),
    sync_uuid TEXT UNIQUE,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
))",
        R"(CREATE TABLE IF NOT EXISTS snippet_packages (
    id INTEGER PRIMARY KEY,
    vault_id INTEGER NOT NULL REFERENCES vaults(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    icon TEXT,
    sort_order INTEGER DEFAULT 0,
    sync_uuid TEXT UNIQUE,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
))",
        R"(CREATE TABLE IF NOT EXISTS snippets (
    id INTEGER PRIMARY KEY,
    vault_id INTEGER NOT NULL REFERENCES vaults(id) ON DELETE CASCADE,
    package_id INTEGER REFERENCES snippet_packages(id) ON DELETE SET NULL,
    name TEXT NOT NULL,
    script TEXT NOT NULL,
    description TEXT,
    run_as_sudo BOOLEAN DEFAULT 0,
    color_label TEXT,
    sort_order INTEGER DEFAULT 0,
    sync_uuid TEXT UNIQUE,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
))",
        R"(CREATE TABLE IF NOT EXISTS snippet_tags (
    snippet_id INTEGER NOT NULL REFERENCES snippets(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    PRIMARY KEY (snippet_id, name)
))",
        R"(CREATE TABLE IF NOT EXISTS port_forward_rules (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    vault_id INTEGER NOT NULL REFERENCES vaults(id) ON DELETE CASCADE,
    host_id INTEGER NOT NULL REFERENCES hosts(id) ON DELETE CASCADE,
    label TEXT,
    direction TEXT NOT NULL CHECK (direction = 'local' OR direction = 'remote' OR direction = 'dynamic'),
    bind_address TEXT DEFAULT '127.0.0.1',
    local_port INTEGER NOT NULL,
    remote_host TEXT,
    remote_port INTEGER,
    auto_start BOOLEAN DEFAULT 1,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    sync_uuid TEXT UNIQUE,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    exposure_confirmed TEXT
))",
        R"(CREATE TABLE IF NOT EXISTS known_hosts (
    id INTEGER PRIMARY KEY,
    hostname TEXT NOT NULL,
    port INTEGER DEFAULT 22,
    key_type TEXT NOT NULL,
    host_key TEXT NOT NULL,
    fingerprint TEXT,
    first_seen TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    last_seen TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    sync_uuid TEXT UNIQUE,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
))",
        R"(CREATE TABLE IF NOT EXISTS connection_history (
    id INTEGER PRIMARY KEY,
    host_id INTEGER REFERENCES hosts(id) ON DELETE SET NULL,
    host_label TEXT,
    address TEXT,
    protocol TEXT,
    connected_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    disconnected_at TIMESTAMP,
    duration_seconds INTEGER,
    sync_uuid TEXT UNIQUE,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
))",
        R"(CREATE TABLE IF NOT EXISTS command_history (
    id INTEGER PRIMARY KEY,
    host_id INTEGER REFERENCES hosts(id) ON DELETE SET NULL,
    command TEXT NOT NULL,
    executed_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
))",
        R"(CREATE TABLE IF NOT EXISTS sync_state (
    id INTEGER PRIMARY KEY,
    provider TEXT,
    last_sync TIMESTAMP,
    remote_hash TEXT,
    device_id TEXT,
    device_name TEXT,
    encrypted_tokens BLOB,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
))",
        R"(CREATE TABLE IF NOT EXISTS sync_tombstones (
    entity_type TEXT NOT NULL,
    sync_uuid TEXT NOT NULL,
    deleted_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (entity_type, sync_uuid)
))",
        R"(CREATE TABLE IF NOT EXISTS host_user_passwords (
    id INTEGER PRIMARY KEY,
    host_id INTEGER NOT NULL REFERENCES hosts(id) ON DELETE CASCADE,
    label TEXT NOT NULL,
    username TEXT NOT NULL,
    encrypted_password BLOB,
    sort_order INTEGER DEFAULT 0,
    sync_uuid TEXT UNIQUE,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
))",
    };
    // Built at the first call and kept for the life of the program, so callers may hold the
    // reference and free nothing. Each table stands after those it refers to; keep that order when
    // adding one. A column added to a table above reaches new files only: older ones need an entry
    // in COLUMN_ADDITIONS as well. The CHECK rules let NULL through, so a nullable column such as
    // vnc_quality may be empty. The time defaults act on insert alone; an UPDATE must set
    // updated_at itself, as no trigger here does.
    return statements;
}

// To be run after SchemaMigrations::run. Earlier, an older file could lack a sync_uuid column, or
// hold several rows with an empty one, and the unique index on it would fail to build. In a new
// file the UNIQUE in the table statement already enforces that rule; the named index brings it to
// files whose column came through ALTER TABLE. NULLs do not collide in either, so rows without a
// sync id can stand side by side, but two rows of a table with the same id cannot.
const std::vector<const char*>& schema_index_statements() {
    // The last index is keyed by an expression that is 1 for an RDP certificate and 0 for another
    // key type. For host `srv` and port 3389, a certificate gives (srv, 3389, 1) and an
    // `ssh-ed25519` key (srv, 3389, 0), so both are kept; an `ssh-rsa` key gives (srv, 3389, 0)
    // again and is refused beside the first. An upsert that relies on this index must repeat the
    // same expression in its conflict target, or SQLite will not match it to the index.
    static const std::vector<const char*> statements = {
        "CREATE INDEX IF NOT EXISTS idx_hosts_vault ON hosts(vault_id)",
        "CREATE INDEX IF NOT EXISTS idx_hosts_group ON hosts(group_id)",
        "CREATE INDEX IF NOT EXISTS idx_hosts_label ON hosts(label)",
        "CREATE INDEX IF NOT EXISTS idx_hosts_address ON hosts(address)",
        "CREATE INDEX IF NOT EXISTS idx_snippets_vault ON snippets(vault_id)",
        "CREATE INDEX IF NOT EXISTS idx_connection_history_date ON connection_history(connected_at)",
        "CREATE INDEX IF NOT EXISTS idx_command_history_cmd ON command_history(command)",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_groups_sync_uuid ON groups_(sync_uuid)",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_tags_sync_uuid ON tags(sync_uuid)",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_hosts_sync_uuid ON hosts(sync_uuid)",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_host_tags_sync_uuid ON host_tags(sync_uuid)",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_ssh_keys_sync_uuid ON ssh_keys(sync_uuid)",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_identities_sync_uuid ON identities(sync_uuid)",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_snippet_packages_sync_uuid ON snippet_packages(sync_uuid)",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_snippets_sync_uuid ON snippets(sync_uuid)",
        "CREATE INDEX IF NOT EXISTS idx_tombstones_deleted_at ON sync_tombstones(deleted_at)",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_port_forward_rules_sync_uuid ON port_forward_rules(sync_uuid)",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_known_hosts_sync_uuid ON known_hosts(sync_uuid)",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_connection_history_sync_uuid ON connection_history(sync_uuid)",
        // One trust of each kind per host name and port (see known_host_kind.h).
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_known_hosts_host_port_kind "
        "ON known_hosts(hostname, port, (key_type = 'rdp-certificate'))",
    };
    // IF NOT EXISTS goes by the name alone, so new columns under an old index name change nothing
    // in a file that has that index. Give the changed index a new name and drop the old one in a
    // migration, as key_trusted_hosts_by_kind does for known_hosts. This list also restores the
    // indexes that vanish when retire_deleted_ids drops and rebuilds hosts or port_forward_rules;
    // an index on those tables made elsewhere would be lost at that upgrade unless it is made
    // again.
    return statements;
}

}  // namespace marivelt
