/*
 * Asks the file panes' questions in modal dialogs and reduces each answer to a name, nothing, or
 * yes and no. Both name questions run through ask_name, which takes its dialog from name_dialog,
 * so a cancel and a blank name look the same to the caller: std::nullopt.
 */
#include "ui/sftp/panes/pane_questions.h"

#include "ui/sftp/sftp_texts.h"
#include "ui/themes/interface_font.h"
#include "ui/widgets/message_box_title.h"

#include <QInputDialog>
#include <QMessageBox>

#include <algorithm>

namespace marivelt {

namespace {

// At the base font size: room for a usual file name.
constexpr int NAME_DIALOG_WIDTH = 360;

}  // namespace

namespace {

// The trimmed name typed, or none when the question was cancelled.
std::optional<QString> ask_name(QWidget* parent, const QString& title, const QString& label, const QString& current) {
    QInputDialog* dialog = PaneQuestions::name_dialog(parent, title, label, current);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    const QString name = dialog->textValue().trimmed();
    // The text is read before this. Without the delete, each question would leave a dialog behind
    // for as long as its parent lives.
    delete dialog;
    if (!accepted || name.isEmpty()) return std::nullopt;
    return name;
}

}  // namespace

// The dialog comes back set up but not yet shown; running it is left to the caller, as ask_name
// does.
QInputDialog* PaneQuestions::name_dialog(QWidget* parent, const QString& title, const QString& label,
                                         const QString& current) {
    auto* dialog = new QInputDialog(parent);
    dialog->setWindowTitle(title);
    dialog->setLabelText(label);
    dialog->setTextEchoMode(QLineEdit::Normal);
    dialog->setTextValue(current);
    dialog->setMinimumWidth(std::max(InterfaceFont::pixels(NAME_DIALOG_WIDTH), window_title_room(title)));
    return dialog;
}

std::optional<QString> PaneQuestions::folder_name(QWidget* parent) {
    return ask_name(parent, QStringLiteral("New Folder"), QStringLiteral("Folder name:"), QString());
}

std::optional<QString> PaneQuestions::new_name(QWidget* parent, const QString& current) {
    std::optional<QString> name = ask_name(parent, QStringLiteral("Rename"), QStringLiteral("New name:"), current);
    // The name is already trimmed, so typing "a.txt " over "a.txt" is no rename.
    if (name && *name == current) return std::nullopt;
    return name;
}

bool PaneQuestions::confirm_delete(QWidget* parent, int count, bool first_is_dir, const QString& first_name) {
    // Anything but Yes counts as a refusal, including closing the box.
    return QMessageBox::question(parent, QStringLiteral("Delete"),
                                 SftpTexts::delete_question(count, first_is_dir, first_name),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace marivelt
