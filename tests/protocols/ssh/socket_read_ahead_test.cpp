/*
 * Exercises a read buffer that sits between a socket and its reader, using a local socket pair:
 * tests write to one end and read the other through SocketReadAhead. After adopt, a small recv can
 * pull more from the kernel than was asked, so poll has to report the buffered bytes that the
 * kernel no longer holds. The helpers compare the two views, kernel_readable asking the kernel and
 * buffered_poll asking the buffer. The last test checks that the library's reads can be redirected
 * on the platforms it is built for.
 */
#include "protocols/ssh/socket_read_ahead.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace marivelt {
namespace {

// A connected pair of stream sockets; the first is read through the buffer while adopted.
class SocketReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    void TearDown() override {
        // Released before the close, because the system may give the same descriptor number to the
        // next test's socket. This also runs for sockets that were never adopted or are already
        // released.
        SocketReadAhead::release(fds[0]);
        ::close(fds[0]);
        if (fds[1] >= 0) ::close(fds[1]);
    }
    void send_bytes(const std::vector<char>& bytes) {
        // send may take only part of the data, so the loop goes on from where it stopped.
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fds[1], bytes.data() + sent, bytes.size() - sent, 0);
            ASSERT_GT(n, 0);
            sent += static_cast<std::size_t>(n);
        }
    }
    // Whether the kernel itself has bytes for the reading socket.
    bool kernel_readable() {
        pollfd entry{fds[0], POLLIN, 0};
        return ::poll(&entry, 1, 0) == 1;
    }
    int buffered_poll(short events = POLLIN) {
        pollfd entry{fds[0], events, 0};
        const int ready = SocketReadAhead::poll(&entry, 1, 0);
        // 1 means readable and nothing else, 0 means nothing is ready, and -1 covers any other
        // answer, such as POLLOUT.
        return ready == 1 && entry.revents == POLLIN ? 1 : ready == 0 ? 0 : -1;
    }

    int fds[2] = {-1, -1};
};

// The i / 4096 term makes blocks differ. Without it the bytes would repeat every 256, and a lost
// or swapped 4 KiB block would go unnoticed: byte 0 is 0, while byte 4096 is 1.
std::vector<char> pattern(std::size_t size) {
    std::vector<char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + i / 4096);
    return bytes;
}

TEST_F(SocketReadAheadTest, SmallReadsGetEveryByteInOrderThenTheEnd) {
    SocketReadAhead::adopt(fds[0]);
    const std::vector<char> sent = pattern(3 * SocketReadAhead::capacity + 12345);
    // Written from a second thread, since the data may exceed what the socket holds and send would
    // then block with nobody reading.
    std::thread writer([&] {
        send_bytes(sent);
        ::close(fds[1]);
    });
    std::vector<char> received;
    char chunk[4096];
    while (true) {
        const ssize_t n = SocketReadAhead::recv(fds[0], chunk, sizeof chunk, 0);
        ASSERT_GE(n, 0);
        if (n == 0) break;
        received.insert(received.end(), chunk, chunk + n);
    }
    writer.join();
    // The writer has closed this end, and -1 keeps TearDown from closing the number again.
    fds[1] = -1;
    EXPECT_EQ(received, sent);
}

TEST_F(SocketReadAheadTest, BufferedBytesReadAsReadableWhileTheKernelHoldsNone) {
    SocketReadAhead::adopt(fds[0]);
    send_bytes(pattern(10000));
    ASSERT_EQ(buffered_poll(), 1);
    char chunk[4096];
    ASSERT_EQ(SocketReadAhead::recv(fds[0], chunk, sizeof chunk, 0), 4096);
    // The first read asked for 4096 bytes but emptied the kernel of all 10,000, leaving 5904 in
    // the buffer.
    EXPECT_FALSE(kernel_readable());
    EXPECT_EQ(buffered_poll(), 1);
    EXPECT_EQ(buffered_poll(POLLOUT), -1) << "a poll for writing alone goes to the kernel";
    ASSERT_EQ(SocketReadAhead::recv(fds[0], chunk, sizeof chunk, 0), 4096);
    ASSERT_EQ(SocketReadAhead::recv(fds[0], chunk, sizeof chunk, 0), 10000 - 8192);
    EXPECT_EQ(buffered_poll(), 0);
}

// Should the library stop reading, its thread must wait in the kernel instead of spinning.
TEST_F(SocketReadAheadTest, APollNobodyReadsAfterGoesToTheKernel) {
    SocketReadAhead::adopt(fds[0]);
    send_bytes(pattern(10000));
    char chunk[100];
    ASSERT_EQ(SocketReadAhead::recv(fds[0], chunk, sizeof chunk, 0), 100);
    EXPECT_EQ(buffered_poll(), 1);
    EXPECT_EQ(buffered_poll(), 1);
    // 9900 bytes are still buffered, but after two polls with no read between them the third asks
    // the kernel, which has none. The read below makes the buffer answer again.
    EXPECT_EQ(buffered_poll(), 0);
    ASSERT_EQ(SocketReadAhead::recv(fds[0], chunk, sizeof chunk, 0), 100);
    EXPECT_EQ(buffered_poll(), 1);
}

TEST_F(SocketReadAheadTest, OtherThreadsFlagsAndReleasedSocketsReadTheKernel) {
    send_bytes(pattern(3000));
    char chunk[1000];
    // Not adopted: one kernel read of what was asked.
    ASSERT_EQ(SocketReadAhead::recv(fds[0], chunk, sizeof chunk, 0), 1000);
    EXPECT_TRUE(kernel_readable());
    SocketReadAhead::adopt(fds[0]);
    // A peek consumes nothing and does not fill the buffer, so 2000 bytes stay in the kernel.
    ASSERT_EQ(SocketReadAhead::recv(fds[0], chunk, sizeof chunk, MSG_PEEK), 1000);
    EXPECT_TRUE(kernel_readable());
    // Adoption holds for the adopting thread only: this read takes just its 1000 bytes and leaves
    // the last 1000 in the kernel.
    std::thread other([&] { EXPECT_EQ(SocketReadAhead::recv(fds[0], chunk, sizeof chunk, 0), 1000); });
    other.join();
    EXPECT_TRUE(kernel_readable());
    SocketReadAhead::release(fds[0]);
    ASSERT_EQ(SocketReadAhead::recv(fds[0], chunk, sizeof chunk, 0), 1000);
    EXPECT_FALSE(kernel_readable());
}

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
// Without it a download through the library takes two system calls per 4 KiB again.
TEST(SocketReadAheadInstall, TheLibrarysReadsAreRedirected) {
    EXPECT_TRUE(SocketReadAhead::install());
}
#endif

}  // namespace
}  // namespace marivelt
