#include "utils/reply_awaiter.h"

#include <qcoro/qcorosignal.h>
#include <QNetworkReply>

namespace marivelt {

QCoro::Task<> await_reply(QNetworkReply& reply) {
    if (reply.isFinished()) {
        co_return;
    }
    co_await qCoro(&reply, &QNetworkReply::finished);
}

}  // namespace marivelt
