#include "core/sync/payloads/sync_uuid_ids.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <string>
#include <vector>

namespace marivelt {
namespace {

std::string uuid_text(int i) {
    // Version-4 shaped texts that share long prefixes, as generated ones may.
    return QUuid::createUuidV5(QUuid(), QString::number(i)).toString(QUuid::WithoutBraces).toStdString();
}

// Past many growths every sync_uuid finds its own id; one never added finds none.
TEST(SyncUuidIds, EverySyncUuidFindsItsIdThroughGrowth) {
    SyncUuidIds ids;
    constexpr int COUNT = 20000;
    for (int i = 0; i < COUNT; ++i) ids.insert_or_assign(uuid_text(i), 1000 + i);
    EXPECT_EQ(ids.size(), std::size_t(COUNT));
    for (int i = 0; i < COUNT; ++i) ASSERT_EQ(ids.find(uuid_text(i)), std::optional<std::int64_t>(1000 + i)) << i;
    EXPECT_FALSE(ids.find(uuid_text(COUNT)));
    EXPECT_FALSE(ids.find(uuid_text(1).substr(0, 35)));
    EXPECT_FALSE(ids.find(""));
}

TEST(SyncUuidIds, ALaterIdReplacesAnEarlierOneAndEmptyTextIsAKey) {
    SyncUuidIds ids;
    EXPECT_FALSE(ids.find("a"));
    ids.insert_or_assign("a", 1);
    ids.insert_or_assign("", 2);
    ids.insert_or_assign("a", 3);
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids.find("a"), std::optional<std::int64_t>(3));
    EXPECT_EQ(ids.find(""), std::optional<std::int64_t>(2));
}

}  // namespace
}  // namespace marivelt
