/*
 * Turns the stored `keybindings` value into the rows of a read-only table. The value goes first
 * through keybinding_rows, which renames old entries and overlays the built-in list, then through
 * shown_keybindings, which puts the fixed keys back and moves actions without a key to the end.
 * load_table draws the result and reads the configuration afresh on each call, so the constructor,
 * a theme change and a reset share one path.
 */
#include "ui/settings/keybinding_settings.h"

#include "base/constants.h"
#include "ui/settings/settings_form.h"
#include "ui/themes/theme_follower.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace marivelt {

// The order counts: keybinding_rows starts from a copy of this list and only appends to it, so row
// i of the overlaid rows and entry i here are the same action. shown_keybindings relies on that to
// look up the fixed key.
const std::vector<KeybindingRow>& default_keybindings() {
    static const std::vector<KeybindingRow> defaults = {
        {"Command Palette", "Ctrl+Shift+K"},
        {"Settings", "Ctrl+,"},
        {"New Host", "Ctrl+N"},
        {"Close Tab", "Ctrl+Shift+W"},
        {"Next Tab", "Ctrl+Tab"},
        {"Previous Tab", "Ctrl+Shift+Tab"},
        {"Copy", "Ctrl+Shift+C"},
        {"Paste", "Ctrl+Shift+V"},
        {"Find", "Ctrl+Shift+F"},
        {"Toggle Fullscreen", "F11"},
        {"New Connection", "Ctrl+T"},
        {"Split Vertical", "Ctrl+Shift+E"},
        {"Split Horizontal", "Ctrl+Shift+O"},
        {"Broadcast Mode", "Ctrl+Shift+B"},
        {"Search Terminal", "Ctrl+Shift+F"},
        {"Toggle Side Panel", "Ctrl+S"},
        {"New Snippet", "Ctrl+Shift+N"},
        {"Reconnect", "Ctrl+Shift+R"},
    };
    return defaults;
}

namespace {

const QString NOT_AVAILABLE = QStringLiteral("not available");

// Actions of the built-in table that have a key: the main window's shortcuts and the
// terminal's copy and paste.
bool is_bound(const QString& action) {
    // Matched by exact, case-sensitive text, so a name here must be spelled as in
    // default_keybindings. An action missing from this list is shown as "not available", even if
    // the built-in table gives it a key.
    static const QStringList bound = {
        "Command Palette", "Settings",          "Close Tab",      "Next Tab",         "Previous Tab",   "Copy",
        "Paste",           "Toggle Fullscreen", "Split Vertical", "Split Horizontal", "Broadcast Mode", "Reconnect",
    };
    return bound.contains(action);
}

// The page keys: fixed, and not in the built-in table the stored pairs overlay.
const std::vector<KeybindingRow>& page_keybindings() {
    // Added after the overlay, so stored pairs cannot alter these rows. A stored "Go to Vault"
    // becomes a separate row among those not available.
    static const std::vector<KeybindingRow> pages = {
        {"Go to Vault", "Ctrl+1"},
        {"Go to Connections", "Ctrl+2"},
        {"Go to SFTP", "Ctrl+3"},
        {"Go to Tunneling", "Ctrl+4"},
    };
    return pages;
}

}  // namespace

std::vector<ShownKeybinding> shown_keybindings(const Json& stored) {
    const std::vector<KeybindingRow> overlaid = keybinding_rows(stored);
    const std::vector<KeybindingRow>& defaults = default_keybindings();
    std::vector<ShownKeybinding> bound;
    std::vector<ShownKeybinding> unbound;
    for (std::size_t i = 0; i < overlaid.size(); ++i) {
        const auto& [action, shortcut] = overlaid[i];
        // Rows past the end of the defaults come from stored names the program does not know. The
        // index test also keeps defaults[i] below within range.
        if (i < defaults.size() && is_bound(action)) {
            const QString& fixed = defaults[i].second;
            // A stored {"copy": "Ctrl+C"} shows Copy with its fixed Ctrl+Shift+C and keeps
            // "Ctrl+C" as the ignored text. A stored value equal to the fixed key leaves that text
            // empty, and so does one that was not a string.
            bound.push_back({action, fixed, true, shortcut == fixed ? QString() : shortcut});
        } else {
            // Neither the built-in key nor a stored one is passed on, since pressing it would not
            // run the action.
            unbound.push_back({action, NOT_AVAILABLE, false, {}});
        }
    }
    for (const auto& [action, shortcut] : page_keybindings()) bound.push_back({action, shortcut, true, {}});
    bound.insert(bound.end(), unbound.begin(), unbound.end());
    return bound;
}

QString normalised_action_name(const QString& name) {
    if (name.isEmpty()) return name;
    // Without an underscore only the first letter is raised and the rest is kept, so "Command
    // Palette" stays as it is. Running it through capitalised() would give "Command palette",
    // which matches no built-in row.
    if (!name.contains(QLatin1Char('_'))) return name.left(1).toUpper() + name.mid(1);
    QStringList words;
    // Each piece gets one capital and small letters after it: "close_tab" becomes "Close Tab", the
    // spelling of the built-in table.
    for (const QString& piece : name.split(QLatin1Char('_'))) words << SettingsForm::capitalised(piece);
    return words.join(QLatin1Char(' '));
}

// Only these two exact texts are replaced; an empty shortcut passes through unchanged.
QString migrated_shortcut(const QString& shortcut) {
    if (shortcut == QLatin1String("Ctrl+K")) return QStringLiteral("Ctrl+Shift+K");
    if (shortcut == QLatin1String("Ctrl+W")) return QStringLiteral("Ctrl+Shift+W");
    return shortcut;
}

std::vector<KeybindingRow> keybinding_rows(const Json& stored) {
    // A copy, so the overlay never touches the shared static table.
    std::vector<KeybindingRow> rows = default_keybindings();
    if (!stored.is_object()) return rows;
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        const QString action = normalised_action_name(QString::fromStdString(it.key()));
        // A shortcut that is no text has nothing to show; it is kept as the file has it.
        const QString shortcut = migrated_shortcut(
            it.value().is_string() ? QString::fromStdString(it.value().get<std::string>()) : QString());
        bool placed = false;
        // The search covers rows appended earlier in this loop too. Two stored keys that normalise
        // to one name, such as "close_tab" and "Close Tab", therefore share a row, and the later
        // one wins.
        for (auto& row : rows) {
            if (row.first != action) continue;
            row.second = shortcut;
            placed = true;
            break;
        }
        // Appended only after the search loop has ended, because growing the vector inside it
        // would invalidate the loop's iterators.
        if (!placed) rows.emplace_back(action, shortcut);
    }
    return rows;
}

KeybindingSettings::KeybindingSettings(ConfigManager& config, QWidget* parent) : QWidget(parent), _config(config) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Key Bindings"), this);
    ThemeFollower::set_style_sheet(title, [] {
        return QStringLiteral("font-size: 18px; font-weight: 700; color: %1;").arg(Colors::TEXT_PRIMARY);
    });
    header->addWidget(title);
    header->addStretch(1);
    auto* reset = new QPushButton(QStringLiteral("Reset to Defaults"), this);
    reset->setObjectName(QStringLiteral("resetKeybindings"));
    reset->setCursor(Qt::PointingHandCursor);
    connect(reset, &QPushButton::clicked, this, &KeybindingSettings::reset_to_defaults);
    header->addWidget(reset);
    layout->addLayout(header);

    _table = new QTableWidget(0, 2, this);
    _table->setHorizontalHeaderLabels({QStringLiteral("Action"), QStringLiteral("Shortcut")});
    _table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    _table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    _table->verticalHeader()->setVisible(false);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the table for the next control; the arrows move within it.
    _table->setTabKeyNavigation(false);
    layout->addWidget(_table, 1);
    load_table();
    // The shortcut cells keep the colours they were filled with.
    ThemeFollower::on_change(_table, [this] { load_table(); });
}

// Safe to repeat: setRowCount drops surplus rows, and setItem deletes the item it replaces. Fresh
// items also mean that an old tooltip cannot linger on a row whose rebinding is gone.
void KeybindingSettings::load_table() {
    const std::vector<ShownKeybinding> rows = shown_keybindings(_config.get("keybindings", Json::object()));
    _table->setRowCount(static_cast<int>(rows.size()));
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        const ShownKeybinding& shown = rows[row];
        _table->setItem(row, 0, new QTableWidgetItem(shown.action));
        auto* shortcut = new QTableWidgetItem(shown.shortcut);
        shortcut->setForeground(QColor(shown.available ? Colors::TEXT_PRIMARY : Colors::TEXT_MUTED));
        if (!shown.ignored.isEmpty()) {
            shortcut->setToolTip(
                QStringLiteral("The stored shortcut %1 is not used: this key is fixed.").arg(shown.ignored));
        }
        _table->setItem(row, 1, shortcut);
    }
}

void KeybindingSettings::reset_to_defaults() {
    // Stores an empty object, which overlays nothing. The reload then clears the tooltips and the
    // rows that existed only through stored names.
    store_setting(_config, "keybindings", Json::object());
    load_table();
}

}  // namespace marivelt
