#include "utils/reply_awaiter.h"

#include "support/http_test_server.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTest>

using marivelt::test::HttpTestResponse;
using marivelt::test::HttpTestServer;

namespace {

struct Outcome {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
};

// Fetches the URL through await_reply and spins the loop until the task is done.
Outcome fetch(QNetworkAccessManager& network, const QNetworkRequest& request) {
    Outcome outcome;
    bool done = false;
    // The lambda outlives the task: a coroutine lambda's captures live in the lambda object.
    auto run = [&]() -> QCoro::Task<> {
        QNetworkReply* reply = network.get(request);
        co_await marivelt::await_reply(*reply);
        outcome.error = reply->error();
        outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        outcome.body = reply->readAll();
        reply->deleteLater();
        done = true;
    };
    auto task = run();
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    return outcome;
}

QNetworkAccessManager& plain_network() {
    static QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    return network;
}

}  // namespace

TEST(ReplyAwaiter, ResumesWithTheWholeBodyForEachWayOfSendingIt) {
    HttpTestServer server;
    const QByteArray body(300 * 1024, 'x');
    HttpTestResponse sized = HttpTestResponse::text(200, body);
    HttpTestResponse chunked = sized;
    chunked.chunked = true;
    HttpTestResponse in_pieces = sized;
    in_pieces.piece_delay_ms = 5;
    HttpTestResponse generated;
    generated.body_size = body.size();
    generated.body_source = [](qint64, qint64 max) { return QByteArray(max, 'x'); };
    server.route("GET", "/sized", sized);
    server.route("GET", "/chunked", chunked);
    server.route("GET", "/pieces", in_pieces);
    server.route("GET", "/generated", generated);
    server.route("GET", "/moved", HttpTestResponse::redirect(302, "/sized"));

    for (const char* path : {"/sized", "/chunked", "/pieces", "/generated", "/moved"}) {
        SCOPED_TRACE(path);
        const Outcome outcome = fetch(plain_network(), QNetworkRequest(server.url(QString::fromLatin1(path))));
        EXPECT_EQ(outcome.error, QNetworkReply::NoError);
        EXPECT_EQ(outcome.status, 200);
        EXPECT_EQ(outcome.body, body);
    }
}

TEST(ReplyAwaiter, ResumesWithTheErrorOfACutBodyAMissingRouteAndAnAbort) {
    HttpTestServer server;
    HttpTestResponse cut = HttpTestResponse::text(200, QByteArray(100000, 'y'));
    cut.cut_after = 1000;
    server.route("GET", "/cut", cut);
    HttpTestResponse stalled = HttpTestResponse::text(200, QByteArray(100000, 'y'));
    stalled.stall_after = 10;
    server.route("GET", "/stalled", stalled);

    EXPECT_NE(fetch(plain_network(), QNetworkRequest(server.url("/cut"))).error, QNetworkReply::NoError);
    const Outcome missing = fetch(plain_network(), QNetworkRequest(server.url("/nowhere")));
    EXPECT_EQ(missing.status, 404);

    QNetworkRequest stalled_request(server.url("/stalled"));
    stalled_request.setTransferTimeout(300);
    EXPECT_EQ(fetch(plain_network(), stalled_request).error, QNetworkReply::OperationCanceledError);
    EXPECT_EQ(server.request_count("/stalled"), 1);
}

TEST(ReplyAwaiter, HttpsIsTrustedThroughTheServersOwnCaOnly) {
    HttpTestServer server(HttpTestServer::Scheme::Https);
    server.route("POST", "/echo", [](const marivelt::test::HttpTestRequest& request) {
        return HttpTestResponse::text(200, request.body + request.query);
    });

    QNetworkRequest untrusted(server.url("/echo?q=1"));
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    bool done = false;
    QNetworkReply::NetworkError untrusted_error = QNetworkReply::NoError;
    QByteArray trusted_body;
    auto run = [&]() -> QCoro::Task<> {
        QNetworkReply* reply = network.post(untrusted, QByteArray("ping"));
        co_await marivelt::await_reply(*reply);
        untrusted_error = reply->error();
        reply->deleteLater();

        QNetworkRequest trusted = untrusted;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificate(server.ca_certificate());
        trusted.setSslConfiguration(tls);
        // A manager of its own: one manager keeps its connections to a host whatever
        // TLS configuration a later request carries.
        QNetworkAccessManager trusting;
        trusting.setProxy(QNetworkProxy::NoProxy);
        QNetworkReply* second = trusting.post(trusted, QByteArray("ping"));
        co_await marivelt::await_reply(*second);
        trusted_body = second->readAll();
        if (second->error() != QNetworkReply::NoError) {
            ADD_FAILURE() << second->errorString().toStdString();
        }
        second->deleteLater();
        done = true;
    };
    auto task = run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_EQ(untrusted_error, QNetworkReply::SslHandshakeFailedError);
    EXPECT_EQ(trusted_body, "pingq=1");
}
