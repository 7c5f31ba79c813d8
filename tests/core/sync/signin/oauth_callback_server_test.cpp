#include "core/sync/signin/oauth_callback_server.h"

#include "support/task_runner.h"
#include "utils/errors.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

namespace marivelt {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

// What the server answered one raw request: the status line and the body.
struct Answer {
    QByteArray status_line;
    QByteArray body;
};

// Sends `request` and reads until the server closes. A stalling client sends the first bytes
// and the rest only if the server has not cut it off within the test's wait.
Answer send_raw(quint16 port, const QByteArray& request, bool stalls = false) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(socket.waitForConnected(10000));
    if (stalls) {
        socket.write(request.left(5));
        socket.flush();
        EXPECT_TRUE(QTest::qWaitFor([&] { return socket.state() != QAbstractSocket::ConnectedState; }, 10000))
            << "the server cut the stalling client off";
        if (socket.state() == QAbstractSocket::ConnectedState) socket.write(request.mid(5));
    } else {
        socket.write(request);
    }
    QByteArray received;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        10000))
        << "the server closed the connection";
    received += socket.readAll();
    const qsizetype head_end = received.indexOf("\r\n\r\n");
    return {received.left(received.indexOf("\r\n")), head_end < 0 ? QByteArray() : received.mid(head_end + 4)};
}

Answer get(quint16 port, const QByteArray& target) {
    return send_raw(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
}

TEST(OAuthCallbackServerTest, OnlyAValidCallbackEndsTheWaitAndStrayRequestsGetTheFailurePage) {
    struct Case {
        const char* name;
        QByteArray request;  // %S stands for the right state
        QByteArray page;     // what the failure page must contain
        bool stalls = false;
    };
    const QByteArray oversized = "GET /callback?code=x&state=%S&pad=" + QByteArray(9000, 'a') + " HTTP/1.1\r\n\r\n";
    const std::vector<Case> cases = {
        {"wrong state", "GET /callback?code=abc&state=other HTTP/1.1\r\n\r\n", "Authorization failed: unknown"},
        {"no code", "GET /callback?state=%S HTTP/1.1\r\n\r\n", "Authorization failed: unknown"},
        {"empty code", "GET /callback?code=&state=%S HTTP/1.1\r\n\r\n", "Authorization failed: unknown"},
        {"other path", "GET /other?code=abc&state=%S HTTP/1.1\r\n\r\n", "Authorization failed: unknown"},
        {"error with markup", "GET /callback?error=%3Cb%3Eaccess_denied%3C%2Fb%3E&state=%S HTTP/1.1\r\n\r\n",
         "Authorization failed: &lt;b&gt;access_denied&lt;/b&gt;"},
        {"plus is a blank", "GET /callback?error=user+refused&state=%S HTTP/1.1\r\n\r\n",
         "Authorization failed: user refused"},
        {"oversized", oversized, "Authorization failed: unknown"},
        {"slow client", "GET /callback?code=abc&state=%S HTTP/1.1\r\n\r\n", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OAuthCallbackServer server(0);
        // Only the stalling client meets a short limit; a loaded machine may take that long
        // to answer any other.
        if (c.stalls) server.set_connection_time_limit(200ms);
        server.start();
        QByteArray request = c.request;
        request.replace("%S", server.state().toLatin1());

        const Answer stray = send_raw(server.port(), request, c.stalls);
        server.set_connection_time_limit(10s);
        if (c.stalls) {
            EXPECT_TRUE(stray.status_line.isEmpty());  // cut off, nothing answered
        } else {
            EXPECT_EQ(stray.status_line, "HTTP/1.1 400 Bad Request");
            EXPECT_TRUE(stray.body.contains(c.page)) << stray.body.toStdString();
        }

        // The sign-in still succeeds afterwards, with the first value of a repeated name.
        const Answer valid =
            get(server.port(), "/callback?code=4%2F0Ab+c&code=second&state=" + server.state().toLatin1());
        EXPECT_EQ(valid.status_line, "HTTP/1.1 200 OK");
        EXPECT_TRUE(valid.body.contains("Authorization successful!"));
        const auto code = run_task(server.wait_for_code(10s));
        EXPECT_EQ(code.value, std::optional<QString>(QStringLiteral("4/0Ab c")));

        QTcpSocket after;
        after.connectToHost(QHostAddress::LocalHost, server.port());
        EXPECT_FALSE(after.waitForConnected(300));  // stopped once the code was taken
    }
}

TEST(OAuthCallbackServerTest, WaitingEndsWithNoneAtTheTimeOutAndEachStartHasItsOwnState) {
    OAuthCallbackServer server(0);
    server.start();
    const QString first_state = server.state();
    EXPECT_EQ(server.redirect_uri(), QStringLiteral("http://localhost:%1/callback").arg(server.port()));
    const auto none = run_task(server.wait_for_code(300ms));
    ASSERT_TRUE(none.value.has_value());
    EXPECT_EQ(*none.value, std::nullopt);

    server.start();
    EXPECT_NE(server.state(), first_state);
    EXPECT_EQ(server.state().size(), 43);
    server.stop();
    server.stop();
}

TEST(OAuthCallbackServerTest, ABusyPortFailsStart) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    OAuthCallbackServer server(taken.serverPort());
    EXPECT_THROW(server.start(), IoError);

    QTcpServer taken_v6;
    if (!taken_v6.listen(QHostAddress::LocalHostIPv6, 0)) GTEST_SKIP() << "no IPv6 loopback";
    OAuthCallbackServer dual(taken_v6.serverPort());
    EXPECT_THROW(dual.start(), IoError);
}

TEST(OAuthCallbackServerTest, QueryValuesAreReadAsBrowsersSendThem) {
    EXPECT_EQ(callback_query_value("a=1&code=x%2By+z&code=2", "code"), "x+y z");
    EXPECT_EQ(callback_query_value("code=&code=2", "code"), "");
    EXPECT_EQ(callback_query_value("state", "state"), "");
    EXPECT_EQ(callback_query_value("error=%C5%BC%C3%B3%C5%82w", "error"), QString::fromUtf8("żółw"));
}

}  // namespace
}  // namespace marivelt
