#pragma once

#include <QNetworkReply>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

namespace marivelt {

// Resumes once the reply has finished.
inline QCoro::Task<> wait_for_reply(QNetworkReply& reply) {
    if (reply.isFinished()) co_return;
    co_await qCoro(&reply, &QNetworkReply::finished);
}

}  // namespace marivelt
