/*
 * Gives a record table its fixed behaviour and themed style sheet, and builds the style string for
 * a tool bar title.
 */
#include "ui/vault/vault_table_style.h"

#include "base/constants.h"
#include "ui/themes/theme_follower.h"

#include <QHeaderView>
#include <QTableView>

namespace marivelt {

void apply_vault_table_look(QTableView& table, bool alternating_rows) {
    table.setEditTriggers(QAbstractItemView::NoEditTriggers);
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    table.setSelectionMode(QAbstractItemView::SingleSelection);
    table.setAlternatingRowColors(alternating_rows);
    table.setSortingEnabled(false);
    table.setFrameShape(QFrame::NoFrame);
    table.verticalHeader()->setVisible(false);
    // Sizing to contents also stops the user from dragging column widths; the stretch set next
    // overrides it for the last column.
    table.horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table.horizontalHeader()->setStretchLastSection(true);
    // With whole-row selection, a selected row would otherwise highlight the header of every
    // column.
    table.horizontalHeader()->setHighlightSections(false);
    // Passed as a function, so the palette is read whenever the sheet is built. The arguments fill
    // %1 to %6 by position, whatever their order in the text: %6, the selection background, comes
    // before %5.
    ThemeFollower::set_style_sheet(&table, [] {
        return QStringLiteral(
                   "QTableView { background: %1; alternate-background-color: %2; color: %3; border: none; "
                   "gridline-color: %4; font-size: 12px; }"
                   "QTableView::item { padding: 6px 8px; }"
                   "QTableView::item:selected { background: %6; color: %3; }"
                   "QHeaderView::section { background: %2; color: %5; font-weight: 600; font-size: 11px; "
                   "padding: 6px 8px; border: none; border-bottom: 1px solid %4; }")
            .arg(Colors::BG_PRIMARY, Colors::BG_DARKER, Colors::TEXT_PRIMARY, Colors::BORDER, Colors::TEXT_SECONDARY,
                 Colors::BG_SURFACE);
    });
}

// The colour is the one held at the time of the call; a string already returned does not follow a
// later palette change.
QString vault_toolbar_title_style(int weight) {
    return QStringLiteral("font-size: 15px; font-weight: %1; color: %2; background: transparent;")
        .arg(weight)
        .arg(Colors::TEXT_PRIMARY);
}

}  // namespace marivelt
