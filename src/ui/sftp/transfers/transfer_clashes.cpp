/*
 * Decides under which name a transferred file lands when its name may already exist in the target
 * folder. target_name asks the user on a clash, unless an earlier answer was given for all, and
 * turns the answer into the same name, a free one or none.
 */
#include "ui/sftp/transfers/transfer_clashes.h"

#include "protocols/sftp/name_bytes.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

namespace marivelt {

std::optional<QString> TransferClashes::target_name(const QString& name, QSet<QString>& taken, const QString& folder) {
    QString target = name;
    if (taken.contains(name)) {
        const Choice choice = _for_all ? *_for_all : ask(name, folder);
        if (choice == Choice::skip) return std::nullopt;
        if (choice == Choice::rename) target = free_name(name, taken);
    }
    // The chosen name joins the set, so a later file of the same batch with that name clashes as
    // well.
    taken.insert(target);
    return target;
}

QString TransferClashes::free_name(const QString& name, const QSet<QString>& taken) {
    // A dot at position 0 starts no extension: ".bashrc" becomes ".bashrc (1)", while "a.tar.gz"
    // becomes "a.tar (1).gz".
    const qsizetype dot = name.lastIndexOf('.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (int number = 1;; ++number) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(number).arg(extension);
        if (!taken.contains(candidate)) return candidate;
    }
}

TransferClashes::Choice TransferClashes::ask(const QString& name, const QString& folder) {
    // With no window to ask in, the file is skipped and nothing is remembered for the next one.
    if (!_parent) return Choice::skip;
    QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::Question, QStringLiteral("File Exists"),
                        "'" + NameBytes::display(name) + "' already exists in " + NameBytes::display(folder) + ".",
                        QMessageBox::NoButton, _parent);
    QPushButton* overwrite = box->addButton(QStringLiteral("Overwrite"), QMessageBox::DestructiveRole);
    QPushButton* skip = box->addButton(QStringLiteral("Skip"), QMessageBox::RejectRole);
    QPushButton* rename = box->addButton(QStringLiteral("Rename"), QMessageBox::ActionRole);
    // Enter and Escape both skip, so a hasty key press overwrites nothing.
    box->setDefaultButton(skip);
    box->setEscapeButton(skip);
    box->setCheckBox(new QCheckBox(QStringLiteral("Apply to all"), box));
    box->exec();
    // The parent deletes the box when it goes during exec(), which clears the QPointer; the
    // buttons must not be read then.
    if (!box) return Choice::skip;  // the pane closed meanwhile
    const QAbstractButton* chosen = box->clickedButton();
    const bool for_all = box->checkBox()->isChecked();
    delete box;
    const Choice choice = chosen == overwrite ? Choice::overwrite : chosen == rename ? Choice::rename : Choice::skip;
    if (for_all) _for_all = choice;
    return choice;
}

}  // namespace marivelt
