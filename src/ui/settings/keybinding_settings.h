#pragma once

#include "base/config.h"

#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

class QTableWidget;

namespace marivelt {

// One row of the key bindings table: action name and shortcut text.
using KeybindingRow = std::pair<QString, QString>;

// The built-in table, in its order.
const std::vector<KeybindingRow>& default_keybindings();

// The rows shown for a stored `keybindings` value: the defaults overlaid with the stored
// pairs, whose older names and shortcuts read in their current form. A value that is not
// an object counts as empty.
std::vector<KeybindingRow> keybinding_rows(const Json& stored);

// One row as the page shows it: what the keys really do.
struct ShownKeybinding {
    QString action;
    QString shortcut;        // the key that acts, or "not available"
    bool available = false;  // the program binds this action to `shortcut`
    QString ignored;         // a stored rebinding that is not used; empty when there is none
};

// The rows of the page: first the actions the program binds, with their fixed keys, in the order of the
// built-in table; then the page keys (Ctrl+1 to Ctrl+4); then the others, each marked "not available".
std::vector<ShownKeybinding> shown_keybindings(const Json& stored);

// "new_connection" -> "New Connection", "fullscreen" -> "Fullscreen".
QString normalised_action_name(const QString& name);
// Older shortcuts in their current form ("Ctrl+K" -> "Ctrl+Shift+K"); others unchanged.
QString migrated_shortcut(const QString& shortcut);

// The "Key Bindings" page: a read-only list of actions and the shortcuts that act, and "Reset to
// Defaults", which empties the stored pairs. The live shortcuts are fixed by the program and do not
// read them: a stored rebinding is named as not used.
class KeybindingSettings : public QWidget {
    Q_OBJECT

public:
    explicit KeybindingSettings(ConfigManager& config, QWidget* parent = nullptr);

    QTableWidget* table() const { return _table; }
    void reset_to_defaults();

private:
    void load_table();

    ConfigManager& _config;
    QTableWidget* _table = nullptr;
};

}  // namespace marivelt
