/*
 * Turns a stored snippet into the exact text to run, or into nothing when the user cancels. The
 * questions are passed in as callable members, so the flow itself does not depend on the dialogs;
 * modal_snippet_run_dialogs() supplies the real ones.
 */
#include "ui/vault/snippets/snippet_run_flow.h"

#include "core/models/snippet.h"
#include "core/records/snippet_variables.h"
#include "ui/vault/snippets/snippet_confirm_dialog.h"
#include "ui/vault/snippets/snippet_variable_dialog.h"

#include <QPointer>

namespace marivelt {

SnippetRunDialogs modal_snippet_run_dialogs(QWidget* parent) {
    // The callbacks may outlive the parent widget; the guarded pointer then turns null and the
    // dialogs open without a parent.
    QPointer<QWidget> owner(parent);
    SnippetRunDialogs dialogs;
    dialogs.ask_variables = [owner](const QStringList& names) -> std::optional<QHash<QString, QString>> {
        SnippetVariableDialog dialog(names, owner);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.values();
    };
    dialogs.confirm = [owner](const QString& name, const QString& command, const QString& target) {
        SnippetConfirmDialog dialog(name, command, target, owner);
        return dialog.exec() == QDialog::Accepted;
    };
    return dialogs;
}

QString with_sudo_prefix(const QString& script, bool run_as_sudo) {
    if (!run_as_sudo) return script;
    qsizetype start = 0;
    while (start < script.size() && script.at(start).isSpace()) ++start;
    // Leading blanks are skipped for the test only: "  sudo ls" comes back unchanged, while "ls"
    // becomes "sudo ls".
    if (QStringView(script).mid(start).startsWith(QLatin1String("sudo "))) return script;
    return QStringLiteral("sudo ") + script;
}

std::optional<QString> resolve_snippet_script(const Snippet& snippet, const QString& target,
                                              const SnippetRunDialogs& dialogs) {
    QString text = with_sudo_prefix(snippet.script, snippet.run_as_sudo);
    const QStringList names = extract_variables(text);
    if (!names.isEmpty()) {
        const std::optional<QHash<QString, QString>> values = dialogs.ask_variables(names);
        if (!values) return std::nullopt;
        text = resolve_variables(text, *values);
    }
    // Asked last, so the user confirms the text with prefix and values filled in.
    if (!dialogs.confirm(snippet.name, text, target)) return std::nullopt;
    return text;
}

}  // namespace marivelt
