#pragma once

#include "core/models/record_table.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace marivelt {

// Fields mirror their table's columns in order. A column that admits null is a
// std::optional (it may read back as null whatever its default); flags are bool (a null
// flag reads as false); times are the stored text, never parsed.

// One row of `tags`.
struct Tag {
    std::optional<std::int64_t> id;
    std::optional<QString> sync_uuid;
    QString name;
    QString color = QStringLiteral("#6c757d");
    std::optional<QString> created_at;
    std::optional<QString> updated_at;
};

// One row of `groups_`.
struct Group {
    std::optional<std::int64_t> id;
    std::optional<QString> sync_uuid;
    std::int64_t vault_id = 1;
    std::optional<std::int64_t> parent_id;
    QString name;
    std::optional<QString> icon = QStringLiteral("folder");
    std::optional<QString> color;
    std::optional<std::int64_t> default_identity_id;
    std::optional<std::int64_t> default_jump_host_id;
    std::optional<int> sort_order = 0;
    std::optional<QString> created_at;
    std::optional<QString> updated_at;
};

// One row of `hosts` plus its tags (ordered by name). A listed vault's hosts that carry the
// same tags share one list of them: the list is copied only when one host's is changed.
struct Host {
    std::optional<std::int64_t> id;
    std::optional<QString> sync_uuid;
    std::int64_t vault_id = 1;
    std::optional<std::int64_t> group_id;
    QString label;
    std::optional<QString> address = QString("");
    QString protocol = QStringLiteral("ssh");  // "ssh", "rdp", "vnc", "telnet" or "serial"
    std::optional<int> ssh_port = 22;
    std::optional<std::int64_t> ssh_identity_id;
    std::optional<std::int64_t> ssh_host_chain_id;
    std::optional<std::int64_t> ssh_startup_snippet_id;
    std::optional<int> ssh_keep_alive = 60;  // seconds, 0 for none
    bool ssh_agent_forwarding = false;
    bool ssh_x11_forwarding = false;
    bool ssh_compression = false;
    std::optional<int> rdp_port = 3389;
    std::optional<QString> rdp_username;
    std::optional<QString> rdp_domain;
    std::optional<QString> rdp_resolution = QStringLiteral("1920x1080");
    std::optional<int> rdp_color_depth = 32;
    bool rdp_audio = false;
    bool rdp_clipboard = true;
    std::optional<QString> rdp_drive_mapping;
    bool rdp_smartcard = false;
    bool rdp_drives_enabled = false;
    bool rdp_printers = false;
    bool rdp_fullscreen = false;
    bool rdp_multimon = false;
    std::optional<int> vnc_port = 5900;
    std::optional<QString> vnc_quality = QStringLiteral("auto");  // "auto", "lan", "broadband" or "low"
    bool vnc_view_only = false;
    bool vnc_clipboard = true;
    std::optional<int> telnet_port = 23;
    bool telnet_raw_mode = false;
    std::optional<QString> serial_port_path;
    std::optional<int> serial_baud_rate = 115200;
    std::optional<int> serial_data_bits = 8;
    std::optional<QString> serial_stop_bits = QStringLiteral("1");
    std::optional<QString> serial_parity = QStringLiteral("none");
    std::optional<QString> serial_flow_control = QStringLiteral("none");
    std::optional<QString> terminal_theme;
    std::optional<QString> terminal_font;
    std::optional<int> terminal_font_size;
    std::optional<QString> notes;
    std::optional<QString> color_label;
    std::optional<QString> last_connected;
    std::optional<int> connect_count = 0;
    std::optional<int> sort_order = 0;
    std::optional<QString> created_at;
    std::optional<QString> updated_at;
    QList<Tag> tags;
};

const RecordTable<Tag>& tag_table();
const RecordTable<Group>& group_table();
const RecordTable<Host>& host_table();

}  // namespace marivelt
