#include "core/sync/providers/provider_http.h"

#include <QNetworkReply>
#include <QRegularExpression>

namespace marivelt {

void ReplyDeleter::operator()(QNetworkReply* reply) const {
    if (reply) reply->deleteLater();
}

QNetworkRequest provider_request(const QUrl& url) {
    QNetworkRequest request(url);
    request.setTransferTimeout(PROVIDER_TRANSFER_TIMEOUT_MS);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

int http_status(const QNetworkReply& reply) {
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool is_transport_failure(const QNetworkReply& reply) {
    return http_status(reply) == 0;
}

QString answer_text(QNetworkReply& reply) {
    const QByteArray body = reply.readAll();
    if (!body.isEmpty()) return QString::fromUtf8(body);
    return reply.errorString();
}

QByteArray form_body(const QList<QPair<QString, QString>>& fields) {
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty()) body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

QString normalized_remote_path(const QString& path) {
    static const QRegularExpression runs(QStringLiteral("/{2,}"));
    QString result = path;
    result.replace(runs, QStringLiteral("/"));
    if (!result.startsWith('/')) result.prepend('/');
    while (result.size() > 1 && result.endsWith('/')) result.chop(1);
    return result;
}

QByteArray encoded_path(const QString& path) {
    QByteArrayList parts;
    for (const QString& segment : path.split('/')) parts.append(QUrl::toPercentEncoding(segment));
    return parts.join('/');
}

}  // namespace marivelt
