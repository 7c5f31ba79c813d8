#include "ui/vault/secrets/secret_clipboard.h"

#include "utils/crypto.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

namespace marivelt {

void copy_secret_to_clipboard(const QString& secret, int clear_after_ms) {
    // Copies of their own: the caller may wipe its text, and the timer wipes this one.
    auto* data = new QMimeData();
    data->setText(QString(secret.constData(), secret.size()));
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    QGuiApplication::clipboard()->setMimeData(data);

    QTimer::singleShot(clear_after_ms, QCoreApplication::instance(),
                       [copied = QString(secret.constData(), secret.size())]() mutable {
                           QClipboard* clipboard = QGuiApplication::clipboard();
                           // Something the user copied since stays.
                           if (clipboard->text() == copied) clipboard->clear();
                           secure_wipe(copied);
                       });
}

}  // namespace marivelt
