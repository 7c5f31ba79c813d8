/*
 * Tells whether the provider's service can be reached by sending one HEAD request and judging its
 * status code. A single-shot timer aborts the request at the deadline, which finishes the reply
 * and wakes the waiting coroutine.
 */
#include "core/sync/engine/connectivity_probe.h"

#include "core/sync/providers/abstract_cloud_provider.h"
#include "utils/logger.h"
#include "utils/reply_awaiter.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace marivelt {

namespace {
const Logger connectivity_probe_log("marivelt.core.sync.sync_engine");
}  // namespace

QCoro::Task<bool> probe_connectivity(AbstractCloudProvider& provider, std::chrono::milliseconds timeout) {
    QNetworkRequest request{QUrl(provider.connectivity_check_url())};
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    QNetworkReply* reply = provider.track(provider.http_client().head(request));
    // The transfer time-out restarts with every byte: this one bounds the whole probe.
    QTimer deadline;
    deadline.setSingleShot(true);
    // The reply is also the connection's context, so the handler is dropped with it.
    QObject::connect(&deadline, &QTimer::timeout, reply, [guarded = QPointer<QNetworkReply>(reply)] {
        if (guarded) guarded->abort();
    });
    deadline.start(timeout);
    co_await await_reply(*reply);
    deadline.stop();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString failure = reply->errorString();
    reply->deleteLater();
    // Without an HTTP answer the attribute is empty and the status is 0. So 404 gives true, while
    // 503 and an aborted request give false.
    if (status > 0 && status < 500) co_return true;
    connectivity_probe_log.info("Connectivity check failed: %s", status > 0 ? QString::number(status) : failure);
    co_return false;
}

}  // namespace marivelt
