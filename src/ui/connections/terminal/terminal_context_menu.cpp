/*
 * Builds a terminal's context menu for one opening. Which entries are enabled is settled from the
 * selection, clipboard and vault state at build time and does not follow later changes. Each
 * action calls back into the terminal or emits one of its signals.
 */
#include "ui/connections/terminal/terminal_context_menu.h"

#include "ui/connections/terminal/terminal_widget.h"
#include "ui/widgets/plain_text.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>

namespace marivelt {

QMenu* TerminalContextMenu::build(TerminalWidget& terminal, const QList<TerminalUserPassword>& user_passwords,
                                  bool vault_unlocked) {
    // The slots run after this function has returned, so they copy this pointer and capture no
    // local by reference.
    TerminalWidget* t = &terminal;
    auto* menu = new QMenu(t);
    menu->setStyleSheet(QStringLiteral(
        "QMenu { background: #1e1e2e; color: #cdd6f4; border: 1px solid #45475a; border-radius: 6px; padding: 4px 0; }"
        "QMenu::item { padding: 6px 28px 6px 12px; }"
        "QMenu::item:selected { background: #313244; }"
        "QMenu::item:disabled { color: #585b70; }"
        "QMenu::separator { height: 1px; background: #45475a; margin: 4px 8px; }"));
    const bool has_selection = terminal.selection().spans_cells();
    QClipboard* clipboard = QApplication::clipboard();
    const bool clipboard_text = clipboard && !clipboard->text().isEmpty();

    // QMenu shows what follows a tab in its shortcut column. It is display text only: no key is
    // bound here, so the terminal must handle the keys itself. The terminal is also the
    // connection's context object, which ends the connection when the terminal is destroyed.
    auto add = [&](QMenu* target, const QString& label, const QString& shortcut, bool enabled, auto slot) {
        const QString text = escape_mnemonic(label);
        QAction* action = target->addAction(shortcut.isEmpty() ? text : text + QLatin1Char('\t') + shortcut);
        action->setEnabled(enabled);
        QObject::connect(action, &QAction::triggered, t, slot);
        return action;
    };
    add(menu, QStringLiteral("Copy"), QStringLiteral("Ctrl+Shift+C"), has_selection, [t] { t->copy_selection(); });
    add(menu, QStringLiteral("Cut"), QStringLiteral("Ctrl+Shift+X"), has_selection, [t] { t->cut_selection(); });
    add(menu, QStringLiteral("Paste"), QStringLiteral("Ctrl+Shift+V"), clipboard_text, [t] { t->paste(); });
    menu->addSeparator();
    add(menu, QStringLiteral("Select All"), QStringLiteral("Ctrl+Shift+A"), true, [t] { t->select_all(); });
    add(menu, QStringLiteral("Clear Selection"), QString(), has_selection, [t] { t->clear_selection(); });
    menu->addSeparator();
    add(menu, QStringLiteral("Clear Scrollback"), QString(), true, [t] { t->clear_scrollback(); });
    add(menu, QStringLiteral("Reset Terminal"), QString(), true, [t] { t->reset_terminal(); });
    menu->addSeparator();
    QAction* debug = menu->addAction(escape_mnemonic(QStringLiteral("Log Raw Terminal Data (Debug)")));
    debug->setCheckable(true);
    // Set before toggled is connected, so showing the present state does not call
    // set_debug_logging_enabled.
    debug->setChecked(terminal.debug_logging_enabled());
    QObject::connect(debug, &QAction::toggled, t, [t](bool on) { t->set_debug_logging_enabled(on); });
    menu->addSeparator();
    QMenu* font_menu = menu->addMenu(escape_mnemonic(QStringLiteral("Font Size")));
    add(font_menu, QStringLiteral("Zoom In"), QStringLiteral("Ctrl+Shift++"), true, [t] { t->adjust_font_size(1); });
    add(font_menu, QStringLiteral("Zoom Out"), QStringLiteral("Ctrl+Shift+-"), true, [t] { t->adjust_font_size(-1); });
    add(font_menu, QStringLiteral("Reset"), QString(), true, [t] { t->reset_font_size(); });
    menu->addSeparator();
    QMenu* passwords = menu->addMenu(escape_mnemonic(QStringLiteral("User Passwords")));
    // With a locked vault the submenu stays visible but greyed out and is given no entries, so no
    // labels or usernames show.
    passwords->setEnabled(vault_unlocked);
    if (vault_unlocked) {
        for (const TerminalUserPassword& entry : user_passwords) {
            // Copied because the list is only borrowed for this call. The signal carries just the
            // id, and no password passes through the menu.
            const int id = entry.id;
            // The two-argument arg() replaces both places in one pass, so a label that itself
            // contains "%2" is shown as written.
            add(passwords, QStringLiteral("%1 (%2)").arg(entry.label, entry.username), QString(), true,
                [t, id] { Q_EMIT t->paste_user_password_requested(id); });
        }
        // Without entries the manage action stands alone, with no separator above it.
        if (!user_passwords.isEmpty()) passwords->addSeparator();
        add(passwords, QStringLiteral("Manage User Passwords\u2026"), QString(), true,
            [t] { Q_EMIT t->manage_user_passwords_requested(); });
    }
    return menu;
}

}  // namespace marivelt
