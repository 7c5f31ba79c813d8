// The RFB client against a scripted server: what a real server will not send
// (hostile sizes, clipped and overlapping rectangles, unknown encodings) and the exact
// bytes the client writes.

#include "protocols/vnc/connection.h"
#include "protocols/vnc/vnc_test_support.h"
#include "utils/worker_pool.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace marivelt {
namespace {

using test::be16;
using test::be32;
using test::FakePeer;
using test::FakeRfbServer;
using test::rect_header;
using test::wire_pixel;

class RfbProtocolTest : public ::testing::Test {
protected:
    std::unique_ptr<VNCConnection> make(int port, std::optional<QString> password = std::nullopt,
                                        bool view_only = false, bool clipboard = true) {
        return std::make_unique<VNCConnection>(_workers, "127.0.0.1", port, password, view_only, clipboard);
    }

    // Each connection made here is handed this pool, so it has to outlive them. Local connections
    // end with the test body, and those of RfbSessionTest are members of the derived class,
    // destroyed before this base member.
    WorkerPool _workers;
};

// One way for the handshake to fail. The expected text is the bare failure from connect(); the
// error signal must carry the same text behind a prefix naming the host and port.
struct HandshakeFailureCase {
    const char* name;
    QByteArray server_bytes;  // written after the client's version
    std::optional<QString> password;
    std::string expected;
};

TEST_F(RfbProtocolTest, HandshakeFailuresAreReportedWithTheServersWords) {
    // A security offer is a count byte followed by that many type bytes, so 02 10 05 offers types
    // 16 and 5. A count of zero is a refusal, followed by a four-byte length and the reason: "Too
    // many clients" is 16 bytes. The last case announces 0xFFFFFFF0 bytes and sends none, so the
    // client has to reject the length itself instead of waiting for the text.
    const std::vector<HandshakeFailureCase> cases = {
        {"refused with reason", QByteArray(1, '\0') + be32(16) + "Too many clients", std::nullopt,
         "Server refused: Too many clients"},
        {"unsupported types", QByteArray("\x02\x10\x05", 3), QString("pw"),
         "No supported security type: the server offers [16, 5 (RA2)]; this client supports [1 (None), 2 (VNC "
         "Authentication)]"},
        {"VeNCrypt only", QByteArray("\x01\x13", 2), QString("pw"),
         "No supported security type: the server offers [19 (VeNCrypt)]; this client supports [1 (None), 2 (VNC "
         "Authentication)]"},
        {"a password outside Latin-1", QByteArray("\x01\x02", 2), QString::fromUtf8("hasło"),
         "The VNC password may hold only Latin-1 characters: VNC Authentication cannot carry any other."},
        {"password needed", QByteArray("\x01\x02", 2), std::nullopt, "VNC server requires a password"},
        {"empty password", QByteArray("\x01\x02", 2), QString(""), "VNC server requires a password"},
        {"oversized reason", QByteArray(1, '\0') + be32(0xFFFFFFF0u), std::nullopt,
         "VNC server sent a reason of 4294967280 bytes (limit 65536)"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // Starts as true, so a script that throws before it reaches sees_end() cannot pass for a
        // silent client.
        bool client_sent_more = true;
        FakeRfbServer server([&](FakePeer& peer) {
            peer.write("RFB 003.008\n");
            peer.read(12);
            peer.write(item.server_bytes);
            client_sent_more = !peer.sees_end();
        });
        auto connection = make(server.port(), item.password);
        test::SignalLog errors(connection.get(), &VNCConnection::error);
        const auto failure = test::connect_and_wait(*connection);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(*failure, item.expected);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors.at(0).at(0).toString().toStdString(),
                  "Connection to 127.0.0.1:" + std::to_string(server.port()) + " failed: " + item.expected);
        // wait() has to come before client_sent_more is read: the script writes that variable on
        // the server's thread, and the mutex inside wait() makes the write visible here.
        EXPECT_EQ(server.wait(), "");
        EXPECT_FALSE(client_sent_more);  // nothing after the version, the socket closed
        EXPECT_FALSE(connection->is_connected());
    }
}

TEST_F(RfbProtocolTest, NonRfbGreetingIsShownEscaped) {
    // An RFB version is 12 bytes long. The first 12 bytes here end with the newline, which the
    // message shows as a backslash and n; the 13th byte, 01, lies past the version and does not
    // appear in the expected text.
    FakeRfbServer server([](FakePeer& peer) { peer.write(QByteArray("HTTP/1.1 40\n\x01", 13)); });
    auto connection = make(server.port());
    const auto failure = test::connect_and_wait(*connection);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, "Not a VNC server: HTTP/1.1 40\\n");
}

TEST_F(RfbProtocolTest, NoAuthenticationIsPreferredOverAStoredPassword) {
    QByteArray choice;
    FakeRfbServer server([&](FakePeer& peer) {
        peer.write("RFB 003.008\n");
        peer.read(12);
        // Two types are offered, with VNC Authentication (2) ahead of None (1). The client has a
        // password for the first, yet must answer with 1, so neither the server's order nor the
        // stored password decides.
        peer.write(QByteArray("\x02\x02\x01", 3));
        choice = peer.read(1);
        peer.write(be32(0));
        peer.read(1);
        peer.write(be16(4) + be16(2) + QByteArray(16, '\0') + be32(3) + "abc");
        // The client's three set-up messages, 20 + 12 + 10 bytes as in FakePeer::handshake(). Left
        // unread, they would make sees_end() return on data instead of waiting for the close.
        peer.read(42);
        peer.sees_end();
    });
    auto connection = make(server.port(), QString("secret"));
    test::SignalLog titles(connection.get(), &VNCConnection::title_changed);
    EXPECT_EQ(test::connect_and_wait(*connection), std::nullopt);
    EXPECT_TRUE(connection->is_connected());
    EXPECT_EQ(connection->framebuffer_width(), 4);
    EXPECT_EQ(connection->framebuffer_height(), 2);
    ASSERT_EQ(titles.size(), 1);
    EXPECT_EQ(titles.at(0).at(0).toString(), "abc");
    // The script is still waiting in sees_end(), so the client closes first; otherwise wait()
    // would block until that call timed out. The byte in choice is compared only after wait(),
    // once the script can no longer write it.
    connection->close();
    EXPECT_EQ(server.wait(), "");
    EXPECT_EQ(choice, QByteArray(1, '\x01'));
}

TEST_F(RfbProtocolTest, OversizedServerInitIsRefusedBeforeAllocating) {
    struct Case {
        const char* name;
        int width, height;
        std::uint32_t name_length;
        std::string expected;
    };
    // The cases separate the two size limits. 16384 x 16384 passes the side limit and fails only
    // on the pixel count; 16000 x 4000 would be exactly 64000000 pixels, so 4001 rows is one row
    // too many. In the last case the size is fine and four bytes of name do arrive, so the refusal
    // must come from the announced length.
    const std::vector<Case> cases = {
        {"wide", 20000, 10, 4, "VNC server announced a 20000x10 framebuffer (limit 16384 pixels per side)"},
        {"tall", 10, 65535, 4, "VNC server announced a 10x65535 framebuffer (limit 16384 pixels per side)"},
        {"square at the side limit", 16384, 16384, 4,
         "VNC server announced a 16384x16384 desktop of 268435456 pixels (limit 64000000 pixels)"},
        {"just past the pixel limit", 16000, 4001, 4,
         "VNC server announced a 16000x4001 desktop of 64016000 pixels (limit 64000000 pixels)"},
        {"long name", 10, 10, 0x7FFFFFFF, "VNC server sent a desktop name of 2147483647 bytes (limit 65536)"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        FakeRfbServer server([&](FakePeer& peer) {
            peer.write("RFB 003.008\n");
            peer.read(12);
            peer.write(QByteArray("\x01\x01", 2));
            peer.read(1);
            peer.write(be32(0));
            peer.read(1);
            peer.write(be16(item.width) + be16(item.height) + QByteArray(16, '\0') + be32(item.name_length) + "name");
            peer.sees_end();
        });
        auto connection = make(server.port());
        EXPECT_EQ(test::connect_and_wait(*connection), item.expected);
        EXPECT_EQ(server.wait(), "");
    }
}

// A connected client on a 20 x 4 screen; the script gets the peer after the handshake.
class RfbSessionTest : public RfbProtocolTest {
protected:
    // The script is copied into the server's own function and runs on the server's thread. Locals
    // it captures by reference must therefore live until the script ends, and are read only after
    // _server->wait() or through an atomic.
    void start(FakeRfbServer::Script after_handshake, int width = 20, int height = 4, bool view_only = false,
               bool clipboard = true) {
        _server = std::make_unique<FakeRfbServer>([=](FakePeer& peer) {
            peer.handshake(width, height);
            after_handshake(peer);
        });
        _connection = make(_server->port(), std::nullopt, view_only, clipboard);
        // The logs are attached before connecting, so a frame, text or disconnection that follows
        // the handshake at once is not missed.
        _frames = std::make_unique<test::SignalLog>(_connection.get(), &VNCConnection::frame_updated);
        _disconnects = std::make_unique<test::SignalLog>(_connection.get(), &VNCConnection::disconnected);
        _clipboard = std::make_unique<test::SignalLog>(_connection.get(), &VNCConnection::clipboard_text_received);
        ASSERT_EQ(test::connect_and_wait(*_connection), std::nullopt);
    }

    // The count runs from the start of the session, not from the last call: wait_frame(2) returns
    // the second frame ever logged, at once if it is already there. A timeout gives a null image,
    // which callers check for before reading pixels.
    QImage wait_frame(qsizetype count = 1) {
        if (!QTest::qWaitFor([&] { return _frames->size() >= count; }, 10000)) return {};
        return _frames->at(count - 1).at(0).value<QImage>();
    }

    // Members are destroyed in reverse order, so the server goes last. Its destructor joins the
    // script's thread, and a script waiting in sees_end() is held there while the client stays
    // connected and silent, until its timeout.
    std::unique_ptr<FakeRfbServer> _server;
    std::unique_ptr<VNCConnection> _connection;
    std::unique_ptr<test::SignalLog> _frames;
    std::unique_ptr<test::SignalLog> _disconnects;
    std::unique_ptr<test::SignalLog> _clipboard;
};

TEST_F(RfbSessionTest, EmptyUpdateStillGivesAFrameAndTheNextIncrementalRequest) {
    QByteArray request;
    start([&](FakePeer& peer) {
        peer.framebuffer_update({});
        request = peer.read(10);
        peer.sees_end();
    });
    const QImage frame = wait_frame();
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(frame.size(), QSize(20, 4));
    EXPECT_EQ(frame.format(), QImage::Format_RGB32);
    // No rectangle has been drawn, so the picture is still opaque black.
    EXPECT_EQ(frame.pixel(0, 0), 0xFF000000u);
    _connection->close();
    EXPECT_EQ(_server->wait(), "");
    // Message type 3 with the incremental flag set, then x, y, width and height: the client asks
    // for changes to the whole 20 x 4 screen.
    EXPECT_EQ(request, QByteArray("\x03\x01", 2) + be16(0) + be16(0) + be16(20) + be16(4));
}

TEST_F(RfbSessionTest, RawRectanglePastTheEdgeIsClippedAndTheStreamStaysAligned) {
    start([&](FakePeer& peer) {
        // The rectangle starts at column 10 and is 20 wide on a 20-column screen, so only its
        // first 10 columns are visible. The other 10 pixels of each row, 40 bytes, must still be
        // read from the stream.
        QByteArray clipped = rect_header(10, 0, 20, 2, 0);
        for (int row = 0; row < 2; ++row) {
            for (int column = 0; column < 20; ++column) clipped += wire_pixel(column * 10, row * 100, 7);
        }
        // Shows whether the stream is aligned: had the clipped pixels stayed unread, this header
        // would be taken from the middle of them and the green pixel at (0, 3) would be missing.
        QByteArray after = rect_header(0, 3, 1, 1, 0) + wire_pixel(0, 255, 0);
        peer.framebuffer_update({clipped, after});
        peer.read(10);
        peer.sees_end();
    });
    const QImage frame = wait_frame();
    ASSERT_FALSE(frame.isNull());
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 10; ++column) {
            EXPECT_EQ(frame.pixel(10 + column, row), qRgb(column * 10, row * 100, 7)) << column << "," << row;
        }
    }
    EXPECT_EQ(frame.pixel(9, 0), 0xFF000000u);
    EXPECT_EQ(frame.pixel(0, 3), qRgb(0, 255, 0));
    EXPECT_TRUE(_connection->is_connected());
}

TEST_F(RfbSessionTest, OverlappingCopyRectCopiesFromTheUntouchedPicture) {
    // Columns of the screen get distinct colours; a block is copied two to the right,
    // over itself, and a second copy reaches past the bottom edge.
    std::atomic<bool> first_shown{false};  // frames are coalesced: the second update waits for the first frame
    start([&](FakePeer& peer) {
        QByteArray picture = rect_header(0, 0, 20, 4, 0);
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 20; ++column) picture += wire_pixel(column, row, 1);
        }
        peer.framebuffer_update({picture});
        peer.read(10);
        while (!first_shown.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // CopyRect is encoding 1 and carries only the source position, here (0, 0) both times. The
        // first copy overlaps its source in columns 2 to 9. Copying left to right in place would
        // give column 4 the new content of column 2, which is column 0 again, instead of the old
        // column 2.
        peer.framebuffer_update(
            {rect_header(2, 0, 10, 2, 1) + be16(0) + be16(0), rect_header(15, 2, 5, 5, 1) + be16(0) + be16(0)});
        peer.read(10);
        peer.sees_end();
    });
    const QImage before = wait_frame(1);
    first_shown.store(true);
    const QImage after = wait_frame(2);
    ASSERT_FALSE(after.isNull());
    QImage expected = before.copy();
    for (int row = 0; row < 2; ++row) {
        // Reads from the picture before the copy, since reading from expected would repeat the
        // overlap error the test looks for.
        for (int column = 0; column < 10; ++column) expected.setPixel(2 + column, row, before.pixel(column, row));
    }
    for (int row = 0; row < 2; ++row) {  // only rows 2 and 3 of the destination are inside
        for (int column = 0; column < 5; ++column) {
            // Reads from expected this time, because the second rectangle copies from the screen
            // as the first one left it. Source columns 0 to 4 then hold red values 0, 1, 0, 1, 2,
            // and these must appear in columns 15 to 19.
            expected.setPixel(15 + column, 2 + row, expected.pixel(column, row));
        }
    }
    EXPECT_EQ(after, expected);
}

// While the GUI thread is busy, a server streams thousands of 1 x 1 updates, each read
// and answered with a request; when the GUI turns to its events it finds one frame, the
// newest, instead of one copy of the screen per update.
TEST_F(RfbSessionTest, AFloodOfTinyUpdatesLeavesOneFrameForTheGui) {
    constexpr int updates = 5000;
    std::atomic<bool> all_read{false};
    start([&](FakePeer& peer) {
        QByteArray flood;
        for (int i = 0; i < updates; ++i) {
            // Each update is 20 bytes and paints one pixel; the positions repeat every 20 updates.
            // The red value steps modulo 251, so two successive paints of a pixel differ: update
            // 4960 gives 191 and update 4980 gives 211. An outdated frame therefore fails the
            // colour check.
            flood +=
                QByteArray("\x00\x00", 2) + be16(1) + rect_header(i % 20, i % 4, 1, 1, 0) + wire_pixel(i % 251, 1, 2);
        }
        peer.write(flood);
        peer.read(10 * updates);  // the client's request after each update: all were read
        all_read.store(true);
    });
    const qsizetype shown = _frames->size();  // the event loop ran while connecting
    // No events are processed here: whatever the reader queues for the GUI waits.
    for (int waited = 0; !all_read.load() && waited < 20000; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(all_read.load());
    // This wait blocks on a condition variable and runs no Qt events, so frames queued by the
    // reader are still undelivered when it returns.
    ASSERT_EQ(_server->wait(), "");

    QCoreApplication::processEvents();
    // Zero is allowed here as well as one: if the frame has not been delivered yet, wait_frame()
    // below waits for it.
    EXPECT_LE(_frames->size() - shown, 1);
    const QImage last = wait_frame(shown + 1);
    ASSERT_FALSE(last.isNull());
    for (int i = updates - 20; i < updates; ++i)  // the last update of each of the 20 pixels
        EXPECT_EQ(last.pixel(i % 20, i % 4), qRgb(i % 251, 1, 2)) << i;
    // The server is gone: that shows at once, not after a backlog of frames.
    EXPECT_TRUE(QTest::qWaitFor([&] { return _disconnects->size() == 1; }, 10000));
    EXPECT_LE(_frames->size() - shown, 1);
}

TEST_F(RfbSessionTest, UnknownEncodingOrMessageTypeEndsTheSession) {
    // The first message is a well-formed update header with an encoding the client does not know,
    // so the length of the data behind it cannot be known either. The second is an unknown message
    // type. Neither can be skipped, which leaves ending the session.
    for (const QByteArray& message :
         {QByteArray("\x00\x00", 2) + be16(1) + rect_header(0, 0, 1, 1, 16) + QByteArray(64, 'z'),
          QByteArray(1, '\x7F')}) {
        start([=](FakePeer& peer) {
            peer.write(message);
            peer.sees_end();
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return _disconnects->size() == 1; }, 10000));
        EXPECT_FALSE(_connection->is_connected());
        EXPECT_EQ(_frames->size(), 0);
        EXPECT_EQ(_server->wait(), "");  // the client let go of the socket
        // Client first, then server, the same order as the fixture's destruction. Without this,
        // start() would replace the server in the next round while the old connection still
        // existed.
        _connection.reset();
        _server.reset();
    }
}

TEST_F(RfbSessionTest, HugeRawRectangleIsReadRowByRowUntilTheServerQuits) {
    start([&](FakePeer& peer) {
        // The header promises 65535 x 65535 pixels, about 17 GB, but only three rows (786420
        // bytes) follow before the script ends and the socket closes. The client must run into the
        // end of the stream in the fourth row, and an update cut short must not produce a frame.
        peer.framebuffer_update({rect_header(0, 0, 65535, 65535, 0) + QByteArray(65535 * 4 * 3, '\x11')});
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return _disconnects->size() == 1; }, 10000));
    EXPECT_EQ(_frames->size(), 0);
}

TEST_F(RfbSessionTest, ServerCutTextAboveTheLimitIsSkippedAndTheNextArrives) {
    start([&](FakePeer& peer) {
        // One byte over the limit, and all of it is really sent. The client has to read past the
        // whole text to find the next message, and must stay connected while doing so.
        const QByteArray big(VNCConnection::kDefaultCutTextLimit + 1, 'x');
        peer.write(QByteArray("\x03\x00\x00\x00", 4) + be32(big.size()) + big);
        const QByteArray small("caf\xe9", 4);  // Latin-1
        peer.write(QByteArray("\x03\x00\x00\x00", 4) + be32(small.size()) + small);
        peer.sees_end();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return _clipboard->size() == 1; }, 10000));
    EXPECT_EQ(_clipboard->at(0).at(0).toString(), QString::fromUtf8("café"));
    EXPECT_TRUE(_connection->is_connected());
}

TEST_F(RfbSessionTest, ServerCutTextAnnouncingGigabytesEndsWithTheStream) {
    // Announces 4294967295 bytes, sends three and closes. The session ends with the stream, and
    // the fragment must not be reported as clipboard text.
    start([&](FakePeer& peer) { peer.write(QByteArray("\x03\x00\x00\x00", 4) + be32(0xFFFFFFFFu) + "abc"); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return _disconnects->size() == 1; }, 10000));
    EXPECT_EQ(_clipboard->size(), 0);
}

TEST_F(RfbSessionTest, InputMessagesHaveTheirWireLayout) {
    QByteArray received;
    start([&](FakePeer& peer) {
        // Two pointer events of 6 bytes, two key events of 8, then the cut text: an 8-byte header
        // and 3 bytes of text.
        received = peer.read(6 + 6 + 8 + 8 + 8 + 3);
        peer.sees_end();
    });
    // Both coordinates lie outside the 20 x 4 screen and are expected clamped on the wire: x from
    // -5 to 0, and y from 7 to 3, the last row.
    _connection->send_pointer_event(-5, 4 + 3, 1);
    _connection->send_pointer_event(7, 2, 0);
    _connection->send_key_event(true, 0xFF0D);
    _connection->send_key_event(false, 0x01000142);
    // The euro sign is not in Latin-1, so it goes out as a question mark. The announced length
    // counts the three bytes sent, not the UTF-8 bytes of the original.
    EXPECT_TRUE(_connection->send_client_cut_text(QString::fromUtf8("a€b")));
    _connection->close();
    EXPECT_EQ(_server->wait(), "");
    const QByteArray expected = QByteArray("\x05\x01", 2) + be16(0) + be16(3) + QByteArray("\x05\x00", 2) + be16(7) +
                                be16(2) + QByteArray("\x04\x01\x00\x00", 4) + be32(0xFF0D) +
                                QByteArray("\x04\x00\x00\x00", 4) + be32(0x01000142) +
                                QByteArray("\x06\x00\x00\x00", 4) + be32(3) + "a?b";
    EXPECT_EQ(received.toHex(' '), expected.toHex(' '));
}

// Lets a plain test body start the typing and wait for it through done. The text is taken by value
// so that it lives in the coroutine; progress and done point at locals of the test, which must
// outlive the run. If the typing throws, done stays false and the waiting test times out.
QCoro::Task<> type_into(VNCConnection* connection, QString text, std::vector<std::pair<int, int>>* progress,
                        bool* done) {
    co_await connection->send_typed_text(text, 0,
                                         [progress](int sent, int total) { progress->emplace_back(sent, total); });
    *done = true;
}

TEST_F(RfbSessionTest, TypedTextSendsPressAndReleasePerCharacter) {
    QByteArray received;
    start([&](FakePeer& peer) {
        received = peer.read(8 * 2 * 5);
        peer.sees_end();
    });
    std::vector<std::pair<int, int>> progress;
    bool done = false;
    // Six characters, of which five give key events: the form feed has no key and is passed over.
    // It still counts in the total, so the reports run from 1 of 6 to 5 of 6.
    auto task = type_into(_connection.get(), QString::fromUtf8("a\nb\x0cł\t"), &progress, &done);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    _connection->close();
    EXPECT_EQ(_server->wait(), "");
    QByteArray expected;
    // Newline becomes Return (0xFF0D) and tab becomes Tab (0xFF09). The letter ł is outside
    // Latin-1 and uses the Unicode form, 0x01000000 plus its code point 0x142.
    for (std::uint32_t keysym : {0x61u, 0xFF0Du, 0x62u, 0x01000142u, 0xFF09u}) {
        expected += QByteArray("\x04\x01\x00\x00", 4) + be32(keysym) + QByteArray("\x04\x00\x00\x00", 4) + be32(keysym);
    }
    EXPECT_EQ(received.toHex(' '), expected.toHex(' '));
    const std::vector<std::pair<int, int>> expected_progress = {{1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}};
    EXPECT_EQ(progress, expected_progress);
}

TEST_F(RfbSessionTest, ViewOnlySendsNothingButStillReceivesTheClipboard) {
    bool client_silent = false;
    start(
        [&](FakePeer& peer) {
            peer.write(QByteArray("\x03\x00\x00\x00", 4) + be32(2) + "hi");
            // Starts waiting before the test tries any input and returns at the first byte or the
            // close, so it covers the key, pointer, clipboard and typing attempts below.
            client_silent = peer.sees_end();
        },
        20, 4, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return _clipboard->size() == 1; }, 10000));
    EXPECT_EQ(_clipboard->at(0).at(0).toString(), "hi");
    _connection->send_key_event(true, 0x61);
    _connection->send_pointer_event(1, 1, 1);
    EXPECT_FALSE(_connection->send_client_cut_text("x"));
    bool done = false;
    std::vector<std::pair<int, int>> progress;
    // In view-only mode the typing must still finish, or its caller would wait for ever; it does
    // so without reporting progress.
    auto task = type_into(_connection.get(), "abc", &progress, &done);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_TRUE(progress.empty());
    _connection->close();
    EXPECT_EQ(_server->wait(), "");
    EXPECT_TRUE(client_silent);
}

TEST_F(RfbSessionTest, ClipboardOffDropsServerTextAndSendsNone) {
    bool client_silent = false;
    start(
        [&](FakePeer& peer) {
            peer.write(QByteArray("\x03\x00\x00\x00", 4) + be32(2) + "hi");
            // Sent after the text as a marker: messages are read in order, so once this frame
            // arrives the text has been handled, and an empty clipboard log means it was dropped
            // rather than still on its way. The request that answers the update is read off before
            // sees_end() checks for silence.
            peer.framebuffer_update({});
            peer.read(10);
            client_silent = peer.sees_end();
        },
        20, 4, false, false);
    ASSERT_FALSE(wait_frame().isNull());
    EXPECT_FALSE(_connection->send_client_cut_text("x"));
    _connection->close();
    EXPECT_EQ(_server->wait(), "");
    EXPECT_TRUE(client_silent);
    EXPECT_EQ(_clipboard->size(), 0);
}

TEST_F(RfbSessionTest, CloseEndsTheReaderAndReportsTheDisconnection) {
    start([&](FakePeer& peer) { peer.sees_end(); });
    EXPECT_TRUE(_connection->is_connected());
    _connection->close();
    // The state changes within close() itself, while the disconnected signal reaches the log only
    // once the event loop runs.
    EXPECT_FALSE(_connection->is_connected());
    ASSERT_TRUE(QTest::qWaitFor([&] { return _disconnects->size() == 1; }, 10000));
    EXPECT_EQ(_server->wait(), "");
    _connection->close();  // a second close is harmless
    _connection->send_key_event(true, 0x61);
}

TEST_F(RfbProtocolTest, CloseDuringTheHandshakeFailsTheConnect) {
    FakeRfbServer server([](FakePeer& peer) { peer.sees_end(); });
    auto connection = make(server.port());
    test::ConnectOutcome outcome;
    // Started without waiting for its end, unlike connect_and_wait(), because the test has to
    // close the connection while connect() is suspended. The outcome is declared before the task,
    // as the coroutine writes to it through a pointer.
    QCoro::Task<> task = test::connect_into(connection.get(), &outcome);
    // Connected, and waiting for the greeting the server never sends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.accepted(); }, 10000));
    connection->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.done; }, 10000));
    EXPECT_TRUE(outcome.failure.has_value());
    EXPECT_FALSE(connection->is_connected());
    EXPECT_EQ(server.wait(), "");
}

TEST_F(RfbProtocolTest, HostNameCarriesThePort) {
    // A single colon followed by a number is split into host and port.
    VNCConnection with_port(_workers, "example.test:5901");
    EXPECT_EQ(with_port.hostname(), "example.test");
    EXPECT_EQ(with_port.port(), 5901);
    // An IPv6 address also ends in a colon and a number, but its several colons keep it whole, and
    // the port argument applies.
    VNCConnection ipv6(_workers, "fe80::1", 5902);
    EXPECT_EQ(ipv6.hostname(), "fe80::1");
    EXPECT_EQ(ipv6.port(), 5902);
    // The part after the colon is not a number, so it stays in the host name.
    VNCConnection letters(_workers, "host:vnc", 5903);
    EXPECT_EQ(letters.hostname(), "host:vnc");
    EXPECT_EQ(letters.port(), 5903);
}

}  // namespace
}  // namespace marivelt
