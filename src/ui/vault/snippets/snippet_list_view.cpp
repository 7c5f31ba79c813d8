/*
 * Builds the command section of the vault page and carries each user action from a signal or menu
 * entry to the snippet manager and back to the rows. Database work goes through
 * run_vault_guarded(), and a change ends in refresh(), whose zero-delay timer leads to rebuild().
 * rebuild() reads the search text and the package filter, fills the model and shows either the
 * rows or the empty state. Actions that change snippets or packages check the lock state as they
 * start, while runs do not and only emit the final text. A rebuild that falls into a drag is held
 * in _rebuild_held until the drag ends.
 */
#include "ui/vault/snippets/snippet_list_view.h"

#include "base/constants.h"
#include "core/records/snippet_manager.h"
#include "ui/themes/theme_follower.h"
#include "ui/vault/hosts/host_drop.h"
#include "ui/vault/secrets/master_password_recheck.h"
#include "ui/vault/snippets/snippet_editor.h"
#include "ui/vault/snippets/snippet_list_model.h"
#include "ui/vault/snippets/snippet_package_editor.h"
#include "ui/vault/snippets/snippet_rows_view.h"
#include "ui/vault/vault_slot_guard.h"
#include "ui/widgets/empty_state.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace marivelt {

SnippetListView::SnippetListView(SnippetManager& snippet_manager, VaultLockState lock, QWidget* parent)
    : QWidget(parent), _manager(snippet_manager), _lock(lock), _run_dialogs(modal_snippet_run_dialogs(this)) {
    // Both timers must exist before build_toolbar(), which connects the search field to
    // _search_timer. The zero interval lets several refresh() calls within one turn end in a
    // single rebuild.
    _rebuild_timer = new QTimer(this);
    _rebuild_timer->setSingleShot(true);
    _rebuild_timer->setInterval(0);
    connect(_rebuild_timer, &QTimer::timeout, this, &SnippetListView::rebuild);
    _search_timer = new QTimer(this);
    _search_timer->setSingleShot(true);
    _search_timer->setInterval(SEARCH_DELAY_MS);
    // Each keystroke restarts this timer, so the listing waits for a pause: keys at 0, 100 and 200
    // ms lead to one refresh at about 500 ms.
    connect(_search_timer, &QTimer::timeout, this, &SnippetListView::refresh);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(build_toolbar());

    // Shares the stretch of the column with the rows. rebuild() shows one of the two and hides the
    // other, and show_lock_state() gives this one its button.
    _empty_state = new EmptyState(QStringLiteral("No snippets yet"),
                                  QStringLiteral("Create a snippet to save frequently used commands."), std::nullopt,
                                  QStringLiteral("snippets.svg"), this);
    _empty_state->hide();
    connect(_empty_state, &EmptyState::action_clicked, this, [this] { open_editor(std::nullopt); });
    column->addWidget(_empty_state, 1);

    _model = new SnippetListModel(this);
    _rows = new SnippetRowsView(*_model, this);
    column->addWidget(_rows, 1);
    connect(_rows, &SnippetRowsView::snippet_clicked, this,
            [this](std::int64_t id) { emit snippet_selected(static_cast<int>(id)); });
    connect(_rows, &SnippetRowsView::snippet_context_menu, this, &SnippetListView::show_snippet_menu);
    connect(_rows, &SnippetRowsView::snippet_dropped, this, &SnippetListView::on_snippet_dropped);
    connect(_rows, &SnippetRowsView::drag_running_changed, this, &SnippetListView::on_drag_running_changed);
    connect(_rows, &SnippetRowsView::snippet_run_requested, this, [this](std::int64_t id) { run_snippet(id, false); });
    connect(_rows, &SnippetRowsView::snippet_delete_requested, this, &SnippetListView::ask_and_delete_snippet);

    // The first listing is built directly rather than through the timer, so it does not wait for
    // the event loop. It needs the toolbar, the empty state, the model and the rows, hence its
    // place at the end.
    reload_packages();
    rebuild();
}

SnippetListView::~SnippetListView() = default;

QWidget* SnippetListView::build_toolbar() {
    auto* toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("SnippetToolbar"));
    toolbar->setAttribute(Qt::WA_StyledBackground, true);
    // 52 px at the usual font; a larger font makes the row taller rather than cut its controls.
    toolbar->setMinimumHeight(52);
    toolbar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    ThemeFollower::set_style_sheet(
        toolbar, [] { return QStringLiteral("#SnippetToolbar { background: %1; }").arg(Colors::BG_PRIMARY); });
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);

    _search = new QLineEdit(toolbar);
    _search->setPlaceholderText(QStringLiteral("Search commands…"));
    _search->setProperty("cssClass", QStringLiteral("search"));
    _search->setClearButtonEnabled(true);
    // textChanged carries a string, so the overload of start() without arguments is picked by
    // name; it restarts a timer that is already running.
    connect(_search, &QLineEdit::textChanged, _search_timer, qOverload<>(&QTimer::start));
    row->addWidget(_search, 1);

    _package_filter = new QComboBox(toolbar);
    // 140 px at the usual font, wider when a larger font needs it.
    _package_filter->setMinimumWidth(140);
    _package_filter->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A new filter choice skips the typing delay and goes straight to the rebuild timer.
    // reload_packages() blocks this signal while it refills the box.
    connect(_package_filter, &QComboBox::currentIndexChanged, this, &SnippetListView::refresh);
    row->addWidget(_package_filter);

    _packages_button = new QPushButton(QStringLiteral("Packages ▾"), toolbar);
    _packages_button->setProperty("cssClass", QStringLiteral("flat"));
    _packages_button->setCursor(Qt::PointingHandCursor);
    connect(_packages_button, &QPushButton::clicked, this, &SnippetListView::show_packages_menu);
    row->addWidget(_packages_button);

    _new_button = new QPushButton(QStringLiteral("+ New"), toolbar);
    _new_button->setProperty("cssClass", QStringLiteral("primary"));
    _new_button->setCursor(Qt::PointingHandCursor);
    connect(_new_button, &QPushButton::clicked, this, [this] { open_editor(std::nullopt); });
    row->addWidget(_new_button);

    return toolbar;
}

// Brings the controls in line with the lock as it is at this moment, in both directions: an
// unlocked vault also clears the tooltips and gives the empty state its button back. It is called
// from rebuild(), refuse_when_locked() and the drop handler, since the lock can change while the
// view is open.
void SnippetListView::show_lock_state() {
    const bool locked = _lock.locked();
    for (QPushButton* button : {_packages_button, _new_button}) {
        button->setEnabled(!locked);
        button->setToolTip(locked ? QString::fromUtf8(VAULT_LOCKED_TOOLTIP) : QString());
    }
    _empty_state->set_action(locked ? std::nullopt : std::optional<QString>(QStringLiteral("+ New Snippet")));
    _rows->set_drops_enabled(!locked);
}

// Returns true when the caller has to stop. The controls are updated before the box opens, so they
// already look locked behind it. Dialogs run their own event loop, so an answer from before a
// dialog may be out of date after it.
bool SnippetListView::refuse_when_locked() {
    show_lock_state();
    if (!_lock.locked()) return false;
    show_vault_locked_box(this, QStringLiteral("to change snippets."));
    return true;
}

// Listing ----------------------------------------------------------------------------

void SnippetListView::refresh() {
    // Starting an active single-shot timer only restarts it, so repeated calls do not queue
    // further rebuilds.
    _rebuild_timer->start();
}

bool SnippetListView::rebuild_pending() const {
    // Covers a rebuild waiting for the event loop and one waiting for a drag. A search still
    // inside its typing delay does not count.
    return _rebuild_timer->isActive() || _rebuild_held;
}

void SnippetListView::on_drag_running_changed(bool running) {
    // Only the end of a drag matters, and only if a rebuild was put off meanwhile. The flag is
    // cleared first and the work goes back through the timer, so it runs after the handlers of the
    // drag's end.
    if (running || !_rebuild_held) return;
    _rebuild_held = false;
    refresh();
}

void SnippetListView::rebuild() {
    if (_rows->drag_running()) {
        // The row a running drag started from stays until the drag is over.
        _rebuild_held = true;
        return;
    }
    // Counts the rebuilds that get past the drag check, including those whose read then fails; a
    // held one is not counted.
    ++_rebuild_count;
    show_lock_state();
    // A failed read keeps the rows of the last build.
    run_vault_guarded("list the snippets", [this] {
        // Trimmed, so a search of spaces alone counts as no search, both for the query and for the
        // empty-state test below.
        const QString search = _search->text().trimmed();
        std::vector<Snippet> snippets = _manager.list_snippets(1, selected_package(), search);
        // The empty state is for a listing without a search text. A search without hits goes on
        // below and shows an empty row list instead, so the user is not told that there are no
        // snippets.
        if (snippets.empty() && search.isEmpty()) {
            _model->clear();
            _rows->hide();
            _empty_state->show();
            return;
        }
        // Taken before the model is refilled, because new contents may move the scroll bar.
        const int scroll = _rows->verticalScrollBar()->value();
        _model->set_snippets(std::move(snippets));
        _empty_state->hide();
        _rows->show();
        // Laid out at once so that the scroll bar has the range of the new rows before the old
        // offset is set. With a later layout the offset could be cut to an outdated range; if the
        // list got shorter, setValue() limits it to the new end.
        _rows->doItemsLayout();
        _rows->verticalScrollBar()->setValue(scroll);
    });
}

// Refills the filter and selects the given package, or "All packages" without one. The list is
// read before the box is touched, so a failed read leaves the old choices and selection in place.
void SnippetListView::reload_packages(std::optional<std::int64_t> select) {
    std::vector<SnippetPackage> packages;
    if (!run_vault_guarded("list the snippet packages", [&] { packages = _manager.list_packages(); })) return;
    // Clearing and filling the box changes its current index, and each change would ask for a
    // rebuild. As the signal is blocked, callers that want new rows call refresh() themselves.
    const QSignalBlocker blocker(_package_filter);
    _package_filter->clear();
    // This entry carries no data, which is how selected_package() tells it from a real package.
    _package_filter->addItem(QStringLiteral("All packages"));
    for (const SnippetPackage& package : packages) {
        _package_filter->addItem(package.name, QVariant::fromValue<qlonglong>(package.id.value_or(0)));
    }
    // With packages 3 and 7 the entries are "All packages", 3 and 7, so selecting 7 gives index 2.
    // A package no longer in the list gives -1, which the next line turns into 0.
    const int index = select ? _package_filter->findData(QVariant::fromValue<qlonglong>(*select)) : 0;
    _package_filter->setCurrentIndex(std::max(index, 0));
}

// Empty for "All packages" and also for a box without entries, so a failed first load of the
// packages lists without a package filter.
std::optional<std::int64_t> SnippetListView::selected_package() const {
    const QVariant data = _package_filter->currentData();
    if (!data.isValid()) return std::nullopt;
    return data.toLongLong();
}

// Rows and their menu -----------------------------------------------------------------

std::unique_ptr<QMenu> SnippetListView::build_snippet_menu(std::int64_t snippet_id) {
    auto menu = std::make_unique<QMenu>(this);
    menu->addAction(QStringLiteral("Run in Terminal"), this, [this, snippet_id] { run_snippet(snippet_id, false); });
    menu->addAction(QStringLiteral("Run on Multiple Terminals…"), this,
                    [this, snippet_id] { run_snippet(snippet_id, true); });
    if (_lock.locked()) return menu;
    menu->addSeparator();
    menu->addAction(QStringLiteral("Edit"), this, [this, snippet_id] { open_editor(snippet_id); });
    menu->addAction(QStringLiteral("Duplicate"), this, [this, snippet_id] { duplicate_snippet(snippet_id); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Delete"), this, [this, snippet_id] { delete_snippet(snippet_id); });
    return menu;
}

void SnippetListView::show_snippet_menu(std::int64_t snippet_id, const QPoint& global_pos) {
    // The menu has this view as parent but is deleted on return, so closed menus do not pile up as
    // children. exec() blocks, and the chosen action runs while the menu still exists.
    const std::unique_ptr<QMenu> menu = build_snippet_menu(snippet_id);
    menu->exec(global_pos);
}

void SnippetListView::run_snippet(std::int64_t snippet_id, bool broadcast) {
    // Read anew by id, so the run uses the stored script and not the copy in the rows. A failed
    // read or a missing record ends the run without a signal.
    std::optional<Snippet> snippet;
    if (!run_vault_guarded("load a snippet to run", [&] { snippet = _manager.get_snippet(snippet_id); }) || !snippet)
        return;
    const QString target = QString::fromUtf8(broadcast ? BROADCAST_TARGET : ACTIVE_TERMINAL_TARGET);
    const std::optional<QString> text = resolve_snippet_script(*snippet, target, _run_dialogs);
    // Cancelling the variables or the confirmation gives no text, and then neither signal is sent.
    if (!text) return;
    if (broadcast) {
        emit snippet_broadcast_requested(*text);
    } else {
        emit snippet_run_requested(*text);
    }
}

// Without an id the editor opens for a new snippet. An accepted edit reloads the packages with no
// selection, which puts the filter back on "All packages"; the later rebuild reads that choice.
void SnippetListView::open_editor(std::optional<std::int64_t> snippet_id) {
    if (refuse_when_locked()) return;
    SnippetEditor editor(_manager, snippet_id, this);
    if (editor.exec() != QDialog::Accepted) return;
    reload_packages();
    refresh();
}

void SnippetListView::duplicate_snippet(std::int64_t snippet_id) {
    if (refuse_when_locked()) return;
    run_vault_guarded("duplicate a snippet", [&] { _manager.duplicate_snippet(snippet_id); });
    // Refreshed even after a failed write, so the rows show what is stored.
    refresh();
}

void SnippetListView::delete_snippet(std::int64_t snippet_id) {
    if (refuse_when_locked()) return;
    run_vault_guarded("delete a snippet", [&] { _manager.delete_snippet(snippet_id); });
    refresh();
}

// The record is read first because the question names the snippet; if it is gone, nothing is
// asked.
void SnippetListView::ask_and_delete_snippet(std::int64_t snippet_id) {
    if (refuse_when_locked()) return;
    std::optional<Snippet> snippet;
    if (!run_vault_guarded("read a snippet", [&] { snippet = _manager.get_snippet(snippet_id); }) || !snippet) return;
    QMessageBox question(QMessageBox::Question, QStringLiteral("Delete Snippet"),
                         QStringLiteral("Delete \"%1\"?").arg(snippet->name), QMessageBox::Yes | QMessageBox::No, this);
    // The name is user text. Plain text keeps Qt from reading it as rich text.
    question.setTextFormat(Qt::PlainText);
    question.setDefaultButton(QMessageBox::No);
    // delete_snippet() checks the lock once more, as it may have changed while the question was
    // open.
    if (question.exec() == QMessageBox::Yes) delete_snippet(snippet_id);
}

void SnippetListView::on_snippet_dropped(std::int64_t snippet_id, int target_row) {
    // No question inside a drop: the drag's own loop is still running.
    show_lock_state();
    if (_lock.locked()) return;
    const std::vector<std::int64_t> shown = _model->shown_ids();
    // The drop is matched with the rows as they are now: an id that is not among them changes
    // nothing.
    if (std::find(shown.begin(), shown.end(), snippet_id) == shown.end()) return;
    const std::optional<std::vector<std::int64_t>> order = order_after_drop(shown, snippet_id, target_row);
    // Without a new order there is nothing to write, and no rebuild is asked for.
    if (!order) return;
    run_vault_guarded("reorder the snippets", [&] { _manager.reorder_snippets(*order); });
    refresh();
}

// Packages ------------------------------------------------------------------------------

std::unique_ptr<QMenu> SnippetListView::build_packages_menu() {
    auto menu = std::make_unique<QMenu>(this);
    menu->addAction(QStringLiteral("New package…"), this, &SnippetListView::new_package);
    // "All packages" cannot be renamed or deleted, so both entries need a chosen package.
    const bool selected = selected_package().has_value();
    menu->addAction(QStringLiteral("Rename package…"), this, &SnippetListView::rename_package)->setEnabled(selected);
    menu->addAction(QStringLiteral("Delete package…"), this, &SnippetListView::delete_package)->setEnabled(selected);
    return menu;
}

void SnippetListView::show_packages_menu() {
    if (refuse_when_locked()) return;
    const std::unique_ptr<QMenu> menu = build_packages_menu();
    // Opens the menu at the lower left corner of the button.
    menu->exec(_packages_button->mapToGlobal(QPoint(0, _packages_button->height())));
}

void SnippetListView::new_package() {
    if (refuse_when_locked()) return;
    SnippetPackageEditor editor(_manager, std::nullopt, this);
    if (editor.exec() != QDialog::Accepted) return;
    // Selects the new package, so the rebuild lists its contents.
    reload_packages(editor.saved_id());
    refresh();
}

void SnippetListView::rename_package() {
    const std::optional<std::int64_t> package_id = selected_package();
    // The package is tested first, so the lock box does not appear when there is nothing to
    // rename.
    if (!package_id || refuse_when_locked()) return;
    SnippetPackageEditor editor(_manager, package_id, this);
    if (editor.exec() != QDialog::Accepted) return;
    reload_packages(package_id);
    refresh();
}

void SnippetListView::delete_package() {
    // Kept from before the question, so the deletion hits the package named in it even if the
    // filter changes meanwhile.
    const std::optional<std::int64_t> package_id = selected_package();
    if (!package_id || refuse_when_locked()) return;
    const QString text = QStringLiteral(
                             "Delete package \"%1\"?\n\nSnippets inside will remain (they become uncategorized). "
                             "This action cannot be undone.")
                             .arg(_package_filter->currentText());
    QMessageBox question(QMessageBox::Question, QStringLiteral("Delete Package"), text,
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setTextFormat(Qt::PlainText);
    question.setDefaultButton(QMessageBox::No);
    // Asked again: the question's own event loop may have run the sync that locked the vault.
    if (question.exec() != QMessageBox::Yes || refuse_when_locked()) return;
    run_vault_guarded("delete a snippet package", [&] { _manager.delete_package(*package_id); });
    // The deleted package can no longer be selected, so the filter returns to "All packages".
    reload_packages();
    refresh();
}

}  // namespace marivelt
