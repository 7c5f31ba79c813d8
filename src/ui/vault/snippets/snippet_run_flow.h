#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace marivelt {

struct Snippet;

// Where a run goes, as the confirmation names it.
inline constexpr const char* ACTIVE_TERMINAL_TARGET = "active terminal";
inline constexpr const char* BROADCAST_TARGET = "several terminals (chosen next)";

// The two questions of a run: values for the placeholders (none: cancelled) and whether to
// run the final command (name, command, target).
struct SnippetRunDialogs {
    std::function<std::optional<QHash<QString, QString>>(const QStringList& names)> ask_variables;
    std::function<bool(const QString& name, const QString& command, const QString& target)> confirm;
};

// The dialogs of the run flow, modal over `parent`.
SnippetRunDialogs modal_snippet_run_dialogs(QWidget* parent);

// With the flag set, "sudo " goes before the whole script unless it already starts with the
// word (leading white space aside); only the first line is prefixed.
QString with_sudo_prefix(const QString& script, bool run_as_sudo);

// The command a run of the snippet sends: sudo prefix, placeholders filled in, confirmed;
// none when either question was cancelled.
std::optional<QString> resolve_snippet_script(const Snippet& snippet, const QString& target,
                                              const SnippetRunDialogs& dialogs);

}  // namespace marivelt
