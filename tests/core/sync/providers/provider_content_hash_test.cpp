#include "core/sync/providers/dropbox_content_hash.h"
#include "core/sync/providers/dropbox_provider.h"
#include "core/sync/providers/google_drive_provider.h"
#include "core/sync/providers/onedrive_provider.h"
#include "support/fake_cloud_service.h"
#include "support/folder_cloud_provider.h"
#include "support/local_files.h"
#include "support/signed_in_providers.h"
#include "support/task_runner.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace marivelt {
namespace {

using testing::run_task;

constexpr qsizetype MIB = 1024 * 1024;

// Bytes that differ from block to block, so a hash that skips or repeats a block shows.
QByteArray patterned(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = char((i * 7 + 3) % 256);
    return bytes;
}

// The same bytes but for the last one, or one byte where there were none.
QByteArray altered(QByteArray bytes) {
    if (bytes.isEmpty()) return QByteArray("x");
    bytes.back() = char(bytes.back() ^ 0x01);
    return bytes;
}

struct ProviderContentHashTest : ::testing::Test {
    test::FakeCloudService service;
    QTemporaryDir dir;

    std::unique_ptr<AbstractCloudProvider> signed_in_dropbox() { return testing::signed_in_dropbox(service); }
    std::unique_ptr<AbstractCloudProvider> signed_in_google_drive() { return testing::signed_in_google_drive(service); }
    std::unique_ptr<AbstractCloudProvider> signed_in_onedrive() { return testing::signed_in_onedrive(service); }

    // What the provider's look-up reports after it uploaded `bytes`.
    std::optional<QString> reported_hash(AbstractCloudProvider& provider, const QByteArray& bytes) {
        const QString local = dir.filePath("upload");
        test::write_local(local, bytes);
        const auto uploaded = run_task(provider.upload_file(local, "/Marivelt/payload.json"));
        EXPECT_EQ(uploaded.error, "");
        const auto info = run_task(provider.get_file_info("/Marivelt/payload.json"));
        EXPECT_TRUE(info.value && *info.value) << info.error.toStdString();
        if (!info.value || !*info.value) return std::nullopt;
        EXPECT_EQ((*info.value)->size, bytes.size());
        return (*info.value)->hash;
    }
};

TEST_F(ProviderContentHashTest, TheHashOfTheUploadedBytesIsTheOneTheServiceReports) {
    const std::vector<std::pair<const char*, std::function<std::unique_ptr<AbstractCloudProvider>()>>> providers = {
        {"Dropbox", [this] { return signed_in_dropbox(); }},
        {"Google Drive", [this] { return signed_in_google_drive(); }},
        {"OneDrive", [this] { return signed_in_onedrive(); }},
        // The tests' own cloud, which the sync tests rely on to match as a service does.
        {"folder",
         [this] {
             auto folder = std::make_unique<testing::FolderCloudProvider>(dir.filePath("cloud"));
             folder->set_content_hash_known(true);
             return folder;
         }},
    };
    const std::vector<std::pair<const char*, qsizetype>> sizes = {
        {"empty", 0},
        {"small", 7},
        {"exactly one block", DROPBOX_HASH_BLOCK_SIZE},
        {"one block and a byte", DROPBOX_HASH_BLOCK_SIZE + 1},
        {"three blocks", 9 * MIB},
    };
    for (const auto& [name, make] : providers) {
        SCOPED_TRACE(name);
        const std::unique_ptr<AbstractCloudProvider> provider = make();
        ASSERT_EQ(run_task(provider->create_folder("/Marivelt")).error, "");
        for (const auto& [what, size] : sizes) {
            SCOPED_TRACE(what);
            const QByteArray bytes = patterned(size);
            const std::optional<QString> expected = provider->content_hash(bytes);
            ASSERT_TRUE(expected);
            EXPECT_EQ(reported_hash(*provider, bytes), expected);

            // The cloud's copy changed by one byte no longer matches what was uploaded.
            const QByteArray other = altered(bytes);
            EXPECT_NE(provider->content_hash(other), expected);
            EXPECT_EQ(reported_hash(*provider, other), provider->content_hash(other));
        }
    }
}

// Dropbox's documented steps, followed here apart from both the client's and the fake
// service's code, so that the two cannot share a mistake.
TEST(DropboxContentHash, FollowsTheDocumentedBlockSteps) {
    const std::vector<qsizetype> sizes = {0,
                                          1,
                                          DROPBOX_HASH_BLOCK_SIZE - 1,
                                          DROPBOX_HASH_BLOCK_SIZE,
                                          DROPBOX_HASH_BLOCK_SIZE + 1,
                                          2 * DROPBOX_HASH_BLOCK_SIZE,
                                          9 * MIB + 7};
    for (const qsizetype size : sizes) {
        SCOPED_TRACE(size);
        const QByteArray bytes = patterned(size);
        QByteArray block_digests;
        for (qsizetype start = 0; start < size; start += 4194304) {
            block_digests += QCryptographicHash::hash(bytes.mid(start, 4194304), QCryptographicHash::Sha256);
        }
        const QString expected = QCryptographicHash::hash(block_digests, QCryptographicHash::Sha256).toHex();
        EXPECT_EQ(dropbox_content_hash(bytes), expected);
    }
    // Worked out with another tool's SHA-256.
    EXPECT_EQ(dropbox_content_hash({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(dropbox_content_hash("second!"), "91b23535f541400db31dd2d0066a350f2d3d6622343fa6235b21da0dc28b0950");
    EXPECT_EQ(dropbox_content_hash(patterned(9 * MIB + 7)),
              "f010036e8b6fe4a226e33bac6b1e08d564d626ff83f472c4159d8a0451f82115");
}

}  // namespace
}  // namespace marivelt
