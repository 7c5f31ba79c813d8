// The RFB client and its view against a hostile server: a desktop too big to hold, and a flood of
// one-pixel updates sent without waiting for the client's requests.

#include "protocols/vnc/connection.h"
#include "protocols/vnc/vnc_test_support.h"
#include "support/hostile_rfb_peer.h"
#include "ui/remote_desktop/vnc_widget.h"
#include "utils/worker_pool.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

namespace marivelt {
namespace {

using test::HostileRfbPeer;

TEST(HostileRfbServerTest, ADesktopOfMoreThanSixtyFourMillionPixelsIsRefusedWithTheReason) {
    WorkerPool workers;
    HostileRfbPeer peer(16384, 16384);
    VNCConnection connection(workers, QStringLiteral("127.0.0.1"), peer.port());
    QSignalSpy errors(&connection, &VNCConnection::error);
    EXPECT_EQ(test::connect_and_wait(connection),
              "VNC server announced a 16384x16384 desktop of 268435456 pixels (limit 64000000 pixels)");
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).toString(),
              QStringLiteral("Connection to 127.0.0.1:%1 failed: VNC server announced a 16384x16384 desktop of "
                             "268435456 pixels (limit 64000000 pixels)")
                  .arg(peer.port()));
    EXPECT_FALSE(connection.is_connected());
}

TEST(HostileRfbServerTest, AFloodRefillsTheOneFrameAndAKeptFrameNeverChanges) {
    WorkerPool workers;
    HostileRfbPeer peer(64, 48);
    VNCConnection connection(workers, QStringLiteral("127.0.0.1"), peer.port());
    VNCWidget view(&connection);
    view.resize(320, 240);
    view.show();
    // Like the view, this receiver keeps no frame, except the one it is told to.
    std::set<const uchar*> buffers;
    int frames = 0;
    QImage kept;
    QImage kept_contents;
    std::set<const uchar*> buffers_after_keeping;
    QObject::connect(&connection, &VNCConnection::frame_updated, [&](const QImage& frame) {
        ++frames;
        if (kept.isNull() && frames == 10) {
            kept = frame;
            kept_contents = frame.copy();
        } else if (kept.isNull()) {
            buffers.insert(frame.constBits());
        } else {
            buffers_after_keeping.insert(frame.constBits());
        }
    });
    ASSERT_EQ(test::connect_and_wait(connection), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames >= 30; }, 30000)) << frames << " frames";

    // One frame's memory serves every delivery while no receiver keeps it; one that is kept is
    // left alone, and the deliveries after it share one new frame again.
    EXPECT_EQ(buffers.size(), 1u);
    EXPECT_EQ(buffers_after_keeping.size(), 1u);
    EXPECT_EQ(buffers_after_keeping.count(kept.constBits()), 0u);
    EXPECT_EQ(kept, kept_contents) << "a kept frame changed under its holder";
    EXPECT_GT(peer.updates_sent(), std::uint64_t(frames)) << "the flood ran";
    EXPECT_FALSE(view.display_rect().isEmpty());
    connection.close();
}

}  // namespace
}  // namespace marivelt
