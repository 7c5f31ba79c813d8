/*
 * Shows a modal warning with the new fingerprint and returns true only if the trust button was
 * clicked. Cancel, Escape and the loss of the box all count as a refusal.
 */
#include "ui/connections/sessions/rdp_certificate_question.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace marivelt {

bool RdpCertificateQuestion::ask(const QString& address, int port, const QString& fingerprint, QWidget* parent) {
    // On the heap: the parent window may go away while the box runs its own loop.
    QPointer<QMessageBox> box = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("RDP Certificate Changed"),
        QStringLiteral("The certificate of %1:%2 is not the one this computer trusted before.\n\n"
                       "New certificate's SHA-256 fingerprint:\n%3\n\n"
                       "Trust it only when the server's administrator confirms this fingerprint; otherwise "
                       "someone may be posing as the server.")
            .arg(address)
            .arg(port)
            .arg(fingerprint),
        QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("rdpCertificateQuestion"));
    // Lets the user select and copy the fingerprint to compare it elsewhere.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPushButton* trust = box->addButton(QStringLiteral("Trust and connect"), QMessageBox::AcceptRole);
    trust->setObjectName(QStringLiteral("trustCertificate"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(cancel);
    // Closing the window or pressing Escape then counts as clicking Cancel.
    box->setEscapeButton(cancel);
    box->exec();
    // The guarded pointer is null when the parent took the box with it, and the button pointers
    // are then dangling too.
    if (!box) return false;
    const bool trusted = box->clickedButton() == trust;
    // Deleted here since the parent would otherwise keep each finished box until it goes itself.
    delete box.data();
    return trusted;
}

}  // namespace marivelt
