/*
 * Shows the trusted host keys in a table, or a placeholder when there are none, and lets the user
 * delete one while the vault is unlocked. A click on the painted button and the Delete key both
 * end in a queued confirm_delete(), which checks the lock, asks, checks again and then deletes by
 * id. Reloads come from the Refresh button, from the manager's change listener and after a
 * successful deletion, and all go through refresh(). The delegate holds the deleting flag, which
 * show_lock_state() keeps in line with the lock.
 */
#include "ui/vault/activity/known_hosts_view.h"

#include "base/constants.h"
#include "core/records/known_hosts.h"
#include "ui/themes/theme_follower.h"
#include "ui/vault/activity/known_hosts_delegate.h"
#include "ui/vault/activity/known_hosts_model.h"
#include "ui/vault/secrets/master_password_recheck.h"
#include "ui/vault/vault_slot_guard.h"
#include "ui/vault/vault_table_style.h"
#include "ui/widgets/empty_state.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace marivelt {

KnownHostsView::KnownHostsView(KnownHostsManager& manager, VaultLockState lock, QWidget* parent)
    : QWidget(parent), _manager(manager), _lock(lock) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("KnownHostsToolbar"));
    // 52 px at the usual font; a larger font makes the row taller rather than cut its controls.
    toolbar->setMinimumHeight(52);
    toolbar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    toolbar->setAttribute(Qt::WA_StyledBackground);
    ThemeFollower::set_style_sheet(toolbar, [] {
        return QStringLiteral("#KnownHostsToolbar { background: %1; border-bottom: 1px solid %2; }")
            .arg(Colors::BG_PRIMARY, Colors::BORDER);
    });
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(16, 8, 16, 8);
    auto* title = new QLabel(QStringLiteral("Trusted Hosts"), toolbar);
    ThemeFollower::set_style_sheet(title, [] { return vault_toolbar_title_style(700); });
    row->addWidget(title);
    row->addStretch(1);
    _refresh_button = new QPushButton(QStringLiteral("Refresh"), toolbar);
    _refresh_button->setCursor(Qt::PointingHandCursor);
    connect(_refresh_button, &QPushButton::clicked, this, &KnownHostsView::refresh);
    row->addWidget(_refresh_button);
    column->addWidget(toolbar);

    _model = new KnownHostsModel(this);
    // Created with the current lock state and before refresh() runs, since show_lock_state()
    // compares against the delegate's flag.
    _delegate = new KnownHostsDelegate(!_lock.locked(), this);
    _table = new QTableView(this);
    _table->setModel(_model);
    _table->setItemDelegate(_delegate);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::SingleSelection);
    _table->setSortingEnabled(false);
    _table->setWordWrap(false);
    _table->verticalHeader()->setVisible(false);
    _table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _table->verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
    QHeaderView* header = _table->horizontalHeader();
    header->setHighlightSections(false);
    // These three columns are measured through the delegate's sizeHint(); the fingerprint takes
    // whatever width is left beside them and the fixed action column.
    header->setSectionResizeMode(KnownHostsModel::HOSTNAME, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(KnownHostsModel::PORT, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(KnownHostsModel::KEY_TYPE, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(KnownHostsModel::FINGERPRINT, QHeaderView::Stretch);
    header->setSectionResizeMode(KnownHostsModel::ACTIONS, QHeaderView::Fixed);
    header->resizeSection(KnownHostsModel::ACTIONS, ACTIONS_WIDTH);
    // The pointing hand over a painted "Delete" needs the moves over the rows.
    _table->viewport()->setMouseTracking(true);
    // Mouse moves arrive at the viewport and key presses at the table itself, so the filter is
    // installed on both.
    _table->viewport()->installEventFilter(this);
    // The Delete key on the current row asks as the painted "Delete" does.
    _table->installEventFilter(this);
    column->addWidget(_table, 1);

    // Shares the space below the toolbar with the table; refresh() shows one and hides the other.
    _empty_state = new EmptyState(QStringLiteral("No Trusted Hosts"),
                                  QStringLiteral("Host keys will appear here after your first SSH connection."),
                                  std::nullopt, QStringLiteral("known_hosts.svg"), this);
    column->addWidget(_empty_state, 1);

    // Queued: the question box must not run inside the table's own mouse handling, whose
    // index the refresh after a deletion would pull away.
    connect(_delegate, &KnownHostsDelegate::delete_requested, this, &KnownHostsView::confirm_delete,
            Qt::QueuedConnection);
    // Queued: a change may come from another thread, or from inside a slot of this view.
    QPointer<KnownHostsView> self(this);
    // The call is posted to the application object, not to this view, because the view may be gone
    // by the time it runs. The pointer is then tested on the application's thread, where it is
    // null if the view was destroyed. The returned handle is kept for the destructor.
    _change_listener = _manager.add_change_listener([self] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (self) self->refresh();
            },
            Qt::QueuedConnection);
    });
    refresh();
}

// The listener is taken off here, so the manager has to outlive the view.
KnownHostsView::~KnownHostsView() {
    _manager.remove_change_listener(_change_listener);
}

// Returns early when nothing changed, which spares a repaint at each reload.
void KnownHostsView::show_lock_state() {
    const bool allowed = !_lock.locked();
    if (allowed == _delegate->deleting_allowed()) return;
    _delegate->set_deleting_allowed(allowed);
    // eventFilter() ignores mouse moves while deleting is off, so a hand cursor set earlier would
    // otherwise stay.
    if (!allowed) _table->viewport()->unsetCursor();
    _table->viewport()->update();
}

// True tells the caller to stop. The painted buttons are brought in line with the lock before the
// warning opens.
bool KnownHostsView::refuse_when_locked() {
    show_lock_state();
    if (!_lock.locked()) return false;
    show_vault_locked_box(this, QStringLiteral("to remove trusted host keys."));
    return true;
}

void KnownHostsView::refresh() {
    show_lock_state();
    run_vault_guarded("load the trusted host keys", [this] {
        // The list is built completely before the model is touched, so an exception during reading
        // or converting leaves the shown rows as they were.
        std::vector<KnownHostEntry> entries;
        for (const DatabaseRow& row : _manager.list_all()) entries.push_back(KnownHostsModel::entry_from(row));
        // Read before the move, after which the vector's content can no longer be relied on.
        const bool empty = entries.empty();
        _model->set_entries(std::move(entries));
        _table->setVisible(!empty);
        _empty_state->setVisible(empty);
    });
}

// Takes the entry's id, not its row: the call arrives queued, and a reload may have reordered or
// removed rows in the meantime.
void KnownHostsView::confirm_delete(qint64 entry_id) {
    if (refuse_when_locked()) return;
    const auto answer =
        QMessageBox::question(this, QStringLiteral("Delete Known Host"),
                              QStringLiteral("Remove this host key? You will be prompted to verify it again on "
                                             "next connection."),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // Asked again: the question's own event loop may have run the sync that locked the vault.
    if (answer != QMessageBox::Yes || refuse_when_locked()) return;
    // Reloads when the guarded call reports success; after a failure the table stays as it is.
    if (run_vault_guarded("delete a trusted host key", [&] { _manager.delete_by_id(entry_id); })) refresh();
}

bool KnownHostsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _table && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QModelIndex current = _table->currentIndex();
        // Delete on the numeric keypad carries KeypadModifier, so that one is masked out and
        // accepted. Ctrl+Delete or Shift+Delete leaves a bit set and goes on to the table, as does
        // Delete without a current row.
        if (key->key() == Qt::Key_Delete && !(key->modifiers() & ~Qt::KeypadModifier) && current.isValid()) {
            // Looked up now, while the current index still matches the model, and carried by value
            // into the queued call.
            const qint64 id = _model->entry(current.row()).id;
            // Queued as the click is: the question must not run inside the table's own key handling.
            QMetaObject::invokeMethod(
                this, [this, id] { confirm_delete(id); }, Qt::QueuedConnection);
            // Keeps the key press from reaching the table as well.
            return true;
        }
    }
    if (watched == _table->viewport() && event->type() == QEvent::MouseMove && _delegate->deleting_allowed()) {
        const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
        const QModelIndex index = _table->indexAt(pos);
        // visualRect() gives the cell in viewport coordinates, the same as pos, so the hand
        // appears over the very rectangle the delegate paints and accepts clicks in.
        const bool on_button = index.isValid() && index.column() == KnownHostsModel::ACTIONS &&
                               KnownHostsDelegate::button_rect(_table->visualRect(index)).contains(pos);
        if (on_button) {
            _table->viewport()->setCursor(Qt::PointingHandCursor);
        } else {
            _table->viewport()->unsetCursor();
        }
    }
    // Mouse moves are passed on even after the cursor was set, so the table still handles them
    // itself.
    return QWidget::eventFilter(watched, event);
}

}  // namespace marivelt
