/*
 * Builds a toolbar with a filter field above a read-only table and fills the table from the
 * history manager. Each change of the filter text runs refresh(), which first brings the clear
 * button in line with the lock state, then reads the records again and rewrites the rows. Clearing
 * passes a lock check, a question and a second lock check before the manager is asked to delete.
 * The outcome of that guarded call decides whether the table is reloaded afterwards.
 */
#include "ui/vault/activity/history_view.h"

#include "base/constants.h"
#include "core/records/history_manager.h"
#include "ui/themes/theme_follower.h"
#include "ui/vault/activity/history_format.h"
#include "ui/vault/secrets/master_password_recheck.h"
#include "ui/vault/vault_slot_guard.h"
#include "ui/vault/vault_table_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace marivelt {

namespace {

// The order matters: refresh() fills cells 0 to 4 by number, so moving a title means moving its
// setItem call as well.
const QStringList HISTORY_COLUMNS = {QStringLiteral("Host"), QStringLiteral("Address"), QStringLiteral("Protocol"),
                                     QStringLiteral("Connected"), QStringLiteral("Duration")};

// Leaving out Qt::ItemIsEditable is what keeps the cells read-only. The item is created without an
// owner; setItem hands it to the table.
QTableWidgetItem* cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

}  // namespace

HistoryView::HistoryView(HistoryManager& history_manager, VaultLockState lock, QWidget* parent)
    : QWidget(parent), _history_manager(history_manager), _lock(lock) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("HistoryToolbar"));
    // 52 px at the usual font; a larger font makes the row taller rather than cut its controls.
    toolbar->setMinimumHeight(52);
    // The fixed height policy leaves spare height to the table, which is added with stretch 1.
    toolbar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    toolbar->setAttribute(Qt::WA_StyledBackground);
    ThemeFollower::set_style_sheet(
        toolbar, [] { return QStringLiteral("#HistoryToolbar { background: %1; }").arg(Colors::BG_PRIMARY); });
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Activity History"), toolbar);
    ThemeFollower::set_style_sheet(title, [] { return vault_toolbar_title_style(600); });
    row->addWidget(title);
    row->addStretch(1);
    _filter = new QLineEdit(toolbar);
    _filter->setPlaceholderText(QStringLiteral("Filter…"));
    _filter->setFixedWidth(200);
    _filter->setProperty("cssClass", QStringLiteral("search"));
    row->addWidget(_filter);
    // Kept so that show_lock_state() can append the clear button later, to the right of the
    // filter.
    _toolbar_row = row;
    column->addWidget(toolbar);

    _table = new QTableWidget(0, static_cast<int>(HISTORY_COLUMNS.size()), this);
    _table->setHorizontalHeaderLabels(HISTORY_COLUMNS);
    apply_vault_table_look(*_table, true);
    column->addWidget(_table, 1);

    // Connected after the table exists, because refresh() uses both the filter and the table.
    connect(_filter, &QLineEdit::textChanged, this, &HistoryView::refresh);
    refresh();
}

// The button is made at the first unlocked call, not in the constructor. A view that starts
// locked, is unlocked and locked again goes from no button to a visible one to a hidden one.
void HistoryView::show_lock_state() {
    const bool locked = _lock.locked();
    if (!locked && !_clear_button) {
        _clear_button = new QPushButton(QStringLiteral("Clear History"), _filter->parentWidget());
        _clear_button->setCursor(Qt::PointingHandCursor);
        ThemeFollower::set_style_sheet(_clear_button, [] {
            return QStringLiteral(
                       "QPushButton { background: transparent; color: %1; border: 1px solid %1; "
                       "border-radius: 6px; padding: 6px 12px; font-size: 12px; }")
                .arg(Colors::DANGER);
        });
        _toolbar_row->addWidget(_clear_button);
        connect(_clear_button, &QPushButton::clicked, this, &HistoryView::clear_history);
    }
    if (_clear_button) _clear_button->setVisible(!locked);
}

void HistoryView::refresh() {
    show_lock_state();
    run_vault_guarded("load the connection history", [this] {
        // The read finishes before the table is touched. Spaces around the filter text are
        // dropped, so a filter of blanks counts as an empty one.
        const std::vector<ConnectionRecord> records =
            _history_manager.list_connections(ROW_LIMIT, _filter->text().trimmed());
        // Has to precede the setItem calls, which need an existing row. Going from 100 records to
        // 3 also deletes the surplus rows with their items.
        _table->setRowCount(static_cast<int>(records.size()));
        for (int row = 0; row < static_cast<int>(records.size()); ++row) {
            const ConnectionRecord& record = records[row];
            _table->setItem(row, 0, cell(record.host_label));
            _table->setItem(row, 1, cell(record.address));
            _table->setItem(row, 2, cell(record.protocol.toUpper()));
            _table->setItem(row, 3, cell(local_start_time(record.connected_at)));
            // An ended record without a duration reads "failed", one with neither end nor duration
            // "active", and 3600 seconds "1h 0m".
            _table->setItem(row, 4, cell(format_outcome(record.disconnected_at, record.duration_seconds)));
        }
    });
}

// True tells the caller to stop. The button is updated before the box opens, so it is already
// hidden behind the warning.
bool HistoryView::refuse_when_locked() {
    show_lock_state();
    if (!_lock.locked()) return false;
    show_vault_locked_box(this, QStringLiteral("to clear the history."));
    return true;
}

void HistoryView::clear_history() {
    if (refuse_when_locked()) return;
    const auto answer = QMessageBox::question(this, QStringLiteral("Clear History"),
                                              QStringLiteral("Are you sure you want to clear all connection history?"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // Asked again: the question's own event loop may have run the sync that locked the vault.
    if (answer != QMessageBox::Yes || refuse_when_locked()) return;
    // The filter is not passed on, so rows it hides are cleared as well.
    if (run_vault_guarded("clear the connection history", [this] { _history_manager.clear_history(); })) refresh();
}

}  // namespace marivelt
