#include "ui/sftp/panes/pane_questions.h"

#include "ui/sftp/sftp_texts.h"

#include <QInputDialog>
#include <QMessageBox>

namespace marivelt {

std::optional<QString> PaneQuestions::folder_name(QWidget* parent) {
    bool ok = false;
    const QString name = QInputDialog::getText(parent, QStringLiteral("New Folder"), QStringLiteral("Folder name:"),
                                               QLineEdit::Normal, {}, &ok)
                             .trimmed();
    if (!ok || name.isEmpty()) return std::nullopt;
    return name;
}

std::optional<QString> PaneQuestions::new_name(QWidget* parent, const QString& current) {
    bool ok = false;
    const QString name = QInputDialog::getText(parent, QStringLiteral("Rename"), QStringLiteral("New name:"),
                                               QLineEdit::Normal, current, &ok)
                             .trimmed();
    if (!ok || name.isEmpty() || name == current) return std::nullopt;
    return name;
}

bool PaneQuestions::confirm_delete(QWidget* parent, int count, bool first_is_dir, const QString& first_name) {
    return QMessageBox::question(parent, QStringLiteral("Delete"),
                                 SftpTexts::delete_question(count, first_is_dir, first_name),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace marivelt
