#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;
class QTableWidget;

namespace marivelt {

class HistoryManager;

// The vault's "Activity" section: the latest connections with a filter and, while the
// vault is unlocked, a way to clear the whole history.
class HistoryView : public QWidget {
    Q_OBJECT

public:
    static constexpr int ROW_LIMIT = 100;

    explicit HistoryView(HistoryManager& history_manager, bool vault_locked = false, QWidget* parent = nullptr);

    // Reloads the table; a failed read leaves it as it was.
    void refresh();

    QLineEdit* filter_field() const { return _filter; }
    QPushButton* clear_button() const { return _clear_button; }  // null when built locked
    QTableWidget* table() const { return _table; }

private:
    void clear_history();

    HistoryManager& _history_manager;
    QLineEdit* _filter = nullptr;
    QPushButton* _clear_button = nullptr;
    QTableWidget* _table = nullptr;
};

}  // namespace marivelt
