/*
 * Maps tags, groups and hosts to and from their database tables. Each function builds its
 * RecordTable on the first call, which C++ performs once even when several threads arrive
 * together, and hands out the same object afterwards. Callers take column lists from it for the
 * text of selects, inserts and updates, bind values through each column's getter and fill records
 * through its setters. Rows are matched to columns by name, so a query may reorder them or leave
 * some out.
 */
#include "core/models/host.h"

namespace marivelt {

// A tag read by a query that leaves out `color` keeps the record's own "#6c757d", since absent
// columns are skipped rather than cleared.
const RecordTable<Tag>& tag_table() {
    // The names have to be string literals, or otherwise outlive the table, because a RecordColumn
    // stores only the pointer. The member given as template argument selects the conversion by its
    // type, so swapping two members of the same type, such as `name` and `color`, still compiles
    // and exchanges their values.
    static const RecordTable<Tag> table("tags", {
                                                    record_column<&Tag::id>("id"),
                                                    record_column<&Tag::sync_uuid>("sync_uuid"),
                                                    record_column<&Tag::name>("name"),
                                                    record_column<&Tag::color>("color"),
                                                    record_column<&Tag::created_at>("created_at"),
                                                    record_column<&Tag::updated_at>("updated_at"),
                                                });
    return table;
}

// An absent column and a null one differ for optional fields that have a default. For `icon`, a
// query that leaves it out gives "folder", while one that returns null leaves the field unset;
// `sort_order` likewise ends up as 0 or unset.
const RecordTable<Group>& group_table() {
    // An entry added here widens select_list at once, so the database must already have that
    // column when such a query runs.
    static const RecordTable<Group> table("groups_",
                                          {
                                              record_column<&Group::id>("id"),
                                              record_column<&Group::sync_uuid>("sync_uuid"),
                                              record_column<&Group::vault_id>("vault_id"),
                                              record_column<&Group::parent_id>("parent_id"),
                                              record_column<&Group::name>("name"),
                                              record_column<&Group::icon>("icon"),
                                              record_column<&Group::color>("color"),
                                              record_column<&Group::default_identity_id>("default_identity_id"),
                                              record_column<&Group::default_jump_host_id>("default_jump_host_id"),
                                              record_column<&Group::sort_order>("sort_order"),
                                              record_column<&Group::created_at>("created_at"),
                                              record_column<&Group::updated_at>("updated_at"),
                                          });
    return table;
}

// `tags` has no column here, so reading a row leaves that list empty and writing a record does not
// store it: tags have to be loaded and saved separately. In fetch_all, an ASCII text cell equal to
// the previous host's shares that host's string, and a first row whose protocol is "ssh" keeps the
// default's text without a new allocation.
const RecordTable<Host>& host_table() {
    // The order matters to RecordTable::range, which walks this list: from "ssh_port" to
    // "ssh_compression" it picks 8 columns, from "vnc_port" to "vnc_clipboard" 4. A column
    // inserted inside such a run joins the ranges that span it, unless they exclude it, and moving
    // a range's last column ahead of its first leaves that range empty.
    static const RecordTable<Host> table("hosts",
                                         {
                                             record_column<&Host::id>("id"),
                                             record_column<&Host::sync_uuid>("sync_uuid"),
                                             record_column<&Host::vault_id>("vault_id"),
                                             record_column<&Host::group_id>("group_id"),
                                             record_column<&Host::label>("label"),
                                             record_column<&Host::address>("address"),
                                             record_column<&Host::protocol>("protocol"),
                                             record_column<&Host::ssh_port>("ssh_port"),
                                             record_column<&Host::ssh_identity_id>("ssh_identity_id"),
                                             record_column<&Host::ssh_host_chain_id>("ssh_host_chain_id"),
                                             record_column<&Host::ssh_startup_snippet_id>("ssh_startup_snippet_id"),
                                             record_column<&Host::ssh_keep_alive>("ssh_keep_alive"),
                                             record_column<&Host::ssh_agent_forwarding>("ssh_agent_forwarding"),
                                             record_column<&Host::ssh_x11_forwarding>("ssh_x11_forwarding"),
                                             record_column<&Host::ssh_compression>("ssh_compression"),
                                             record_column<&Host::rdp_port>("rdp_port"),
                                             record_column<&Host::rdp_username>("rdp_username"),
                                             record_column<&Host::rdp_domain>("rdp_domain"),
                                             record_column<&Host::rdp_resolution>("rdp_resolution"),
                                             record_column<&Host::rdp_color_depth>("rdp_color_depth"),
                                             record_column<&Host::rdp_audio>("rdp_audio"),
                                             record_column<&Host::rdp_clipboard>("rdp_clipboard"),
                                             record_column<&Host::rdp_drive_mapping>("rdp_drive_mapping"),
                                             record_column<&Host::rdp_smartcard>("rdp_smartcard"),
                                             record_column<&Host::rdp_drives_enabled>("rdp_drives_enabled"),
                                             record_column<&Host::rdp_printers>("rdp_printers"),
                                             record_column<&Host::rdp_fullscreen>("rdp_fullscreen"),
                                             record_column<&Host::rdp_multimon>("rdp_multimon"),
                                             record_column<&Host::vnc_port>("vnc_port"),
                                             record_column<&Host::vnc_quality>("vnc_quality"),
                                             record_column<&Host::vnc_view_only>("vnc_view_only"),
                                             record_column<&Host::vnc_clipboard>("vnc_clipboard"),
                                             record_column<&Host::telnet_port>("telnet_port"),
                                             record_column<&Host::telnet_raw_mode>("telnet_raw_mode"),
                                             record_column<&Host::serial_port_path>("serial_port_path"),
                                             record_column<&Host::serial_baud_rate>("serial_baud_rate"),
                                             record_column<&Host::serial_data_bits>("serial_data_bits"),
                                             record_column<&Host::serial_stop_bits>("serial_stop_bits"),
                                             record_column<&Host::serial_parity>("serial_parity"),
                                             record_column<&Host::serial_flow_control>("serial_flow_control"),
                                             record_column<&Host::terminal_theme>("terminal_theme"),
                                             record_column<&Host::terminal_font>("terminal_font"),
                                             record_column<&Host::terminal_font_size>("terminal_font_size"),
                                             record_column<&Host::notes>("notes"),
                                             record_column<&Host::color_label>("color_label"),
                                             record_column<&Host::last_connected>("last_connected"),
                                             record_column<&Host::connect_count>("connect_count"),
                                             record_column<&Host::sort_order>("sort_order"),
                                             record_column<&Host::created_at>("created_at"),
                                             record_column<&Host::updated_at>("updated_at"),
                                         });
    // The lists made by pick and range hold pointers into this object's own vector. They stay
    // valid because the table lives until static objects are destroyed and has no method that
    // alters its columns; lists taken from a temporary copy would dangle.
    return table;
}

}  // namespace marivelt
