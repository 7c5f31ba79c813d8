#pragma once

#include <QString>

class QTableView;

namespace marivelt {

// The record tables of the vault sections (activity, tunnels) share one look and one way
// of behaving: read-only cells, whole-row selection, no row numbers, no user sorting,
// columns sized to their contents with the last one taking the rest.
void apply_vault_table_look(QTableView& table, bool alternating_rows);

// A 52 px tool bar's title label style.
QString vault_toolbar_title_style(int weight);

}  // namespace marivelt
