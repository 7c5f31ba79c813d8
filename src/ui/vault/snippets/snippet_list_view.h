#pragma once

#include "ui/vault/snippets/snippet_run_flow.h"
#include "ui/vault/vault_lock_state.h"

#include <QPoint>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;

namespace marivelt {

class EmptyState;
class SnippetListModel;
class SnippetManager;
class SnippetRowsView;

// The "Commands" section of the vault page: search, package filter, the snippet rows with
// their menus and drag-and-drop order, and the runs that hand a final command to the page.
// Every change is written at once through the snippet manager and followed by a rebuild;
// rebuilds run once per event-loop turn, never while a drag runs. The lock state is read
// at every rebuild and when an action starts.
class SnippetListView : public QWidget {
    Q_OBJECT

public:
    static constexpr int SEARCH_DELAY_MS = 300;

    explicit SnippetListView(SnippetManager& snippet_manager, VaultLockState lock = false, QWidget* parent = nullptr);
    ~SnippetListView() override;

    // Asks for a rebuild of the rows on the next event-loop turn; the package choices stay.
    void refresh();

    // The menus as they would open; the caller owns them.
    std::unique_ptr<QMenu> build_snippet_menu(std::int64_t snippet_id);
    std::unique_ptr<QMenu> build_packages_menu();

    bool vault_locked() const { return _lock.locked(); }
    bool rebuild_pending() const;
    int rebuild_count() const { return _rebuild_count; }
    QLineEdit* search_field() const { return _search; }
    QComboBox* package_filter() const { return _package_filter; }
    QPushButton* packages_button() const { return _packages_button; }
    QPushButton* new_button() const { return _new_button; }
    EmptyState* empty_state() const { return _empty_state; }
    SnippetRowsView* rows() const { return _rows; }
    SnippetListModel* model() const { return _model; }

Q_SIGNALS:
    void snippet_run_requested(const QString& text);
    void snippet_broadcast_requested(const QString& text);
    void snippet_selected(int snippet_id);

private:
    QWidget* build_toolbar();
    // Toolbar, empty state and drops as the lock state is now.
    void show_lock_state();
    // Shows the lock warning while the vault is locked.
    bool refuse_when_locked();
    void rebuild();
    void reload_packages(std::optional<std::int64_t> select = std::nullopt);
    std::optional<std::int64_t> selected_package() const;
    void show_snippet_menu(std::int64_t snippet_id, const QPoint& global_pos);
    void show_packages_menu();
    void run_snippet(std::int64_t snippet_id, bool broadcast);
    void open_editor(std::optional<std::int64_t> snippet_id);
    void duplicate_snippet(std::int64_t snippet_id);
    void delete_snippet(std::int64_t snippet_id);
    // The Delete key: asks first, as the menu's Delete does not.
    void ask_and_delete_snippet(std::int64_t snippet_id);
    void new_package();
    void rename_package();
    void delete_package();
    void on_snippet_dropped(std::int64_t snippet_id, int target_row);
    void on_drag_running_changed(bool running);

    SnippetManager& _manager;
    const VaultLockState _lock;
    SnippetRunDialogs _run_dialogs;

    QLineEdit* _search = nullptr;
    QComboBox* _package_filter = nullptr;
    QPushButton* _packages_button = nullptr;
    QPushButton* _new_button = nullptr;
    EmptyState* _empty_state = nullptr;
    SnippetListModel* _model = nullptr;
    SnippetRowsView* _rows = nullptr;
    QTimer* _search_timer = nullptr;
    QTimer* _rebuild_timer = nullptr;
    bool _rebuild_held = false;  // a drag runs; the rebuild waits for its end
    int _rebuild_count = 0;
};

}  // namespace marivelt
