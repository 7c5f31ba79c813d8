#pragma once

#include <QByteArray>
#include <QString>

class QNetworkReply;

namespace marivelt {

// The sentence a refused request reports to the user: what the service said in its own
// error answer (Graph, Drive, Dropbox and OAuth shapes), or what the status means, and
// how often it was tried. Never the raw body: a JSON error answer is read, not shown.
QString refusal_reason(QNetworkReply& reply);
// "the service answered 503: " followed by the reason.
QString refusal_text(QNetworkReply& reply);

// The message a service's error answer carries; empty when it has none that reads as text.
QString service_message(const QByteArray& body);
// What an HTTP status means, as a short phrase.
QString status_meaning(int status);

}  // namespace marivelt
