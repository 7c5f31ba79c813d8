#include "core/sync/state/synced_copies.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace marivelt {
namespace {

SyncPayloadSpec two_types() {
    SyncPayloadSpec spec;
    spec.file_name = QStringLiteral("sync_test_v1.json");
    for (const char* type : {"hosts", "tags"}) {
        SyncEntity entity;
        entity.entity_type = QString::fromLatin1(type);
        entity.table = QString::fromLatin1(type);
        spec.entities.push_back(entity);
    }
    return spec;
}

PayloadJson payload(std::initializer_list<std::pair<const char*, const char*>> hosts,
                    std::initializer_list<std::pair<const char*, const char*>> tags) {
    PayloadJson result = {{"hosts", PayloadJson::array()}, {"tags", PayloadJson::array()}};
    for (const auto& [uuid, time] : hosts) result["hosts"].push_back({{"sync_uuid", uuid}, {"updated_at", time}});
    for (const auto& [uuid, time] : tags) result["tags"].push_back({{"sync_uuid", uuid}, {"updated_at", time}});
    return result;
}

std::optional<std::string> time_of(const SyncedCopies& copies, std::string_view type, std::string_view uuid) {
    const std::optional<std::string_view> time = copies.time_of(type, uuid);
    return time ? std::optional<std::string>(*time) : std::nullopt;
}

TEST(SyncedCopies, ComeBackFromTheirTextAsTheyWere) {
    const SyncedCopies copies = SyncedCopies::of(
        two_types(), payload({{"h-2", "2025-01-02 10:00:00"}, {"h-1", "2025-01-01 10:00:00"}}, {{"t-ü", "x\"\\\n"}}));
    const std::optional<std::pair<QString, SyncedCopies>> read =
        SyncedCopies::from_text(copies.to_text(QStringLiteral("Folder:/Märivelt")));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->first, QStringLiteral("Folder:/Märivelt"));
    EXPECT_EQ(read->second, copies);
    EXPECT_EQ(read->second.size(), 3u);
    EXPECT_EQ(time_of(read->second, "hosts", "h-1"), "2025-01-01 10:00:00");
    EXPECT_EQ(time_of(read->second, "hosts", "h-2"), "2025-01-02 10:00:00");
    EXPECT_EQ(time_of(read->second, "tags", "t-ü"), "x\"\\\n");
    EXPECT_EQ(time_of(read->second, "hosts", "h-3"), std::nullopt);
    EXPECT_TRUE(read->second.knows("tags"));
    EXPECT_FALSE(read->second.knows("snippets"));
}

TEST(SyncedCopies, ATextReadsAsItsFolderAndCopiesOrNotAtAll) {
    struct Case {
        const char* text;
        bool read;
        std::size_t size = 0;
        const char* h2_time = nullptr;  // the time read for hosts' h-2
    };
    const Case cases[] = {
        {R"({"folder":"F","types":{"hosts":[["h-1","a"],["h-2","b"]],"tags":[]}})", true, 2, "b"},
        // Not in order: found all the same.
        {R"({"folder":"F","types":{"hosts":[["h-3","c"],["h-2","b"],["h-1","a"]]}})", true, 3, "b"},
        // Members it does not know, nested ones too, are passed over.
        {R"({"version":[1,{"x":[null,true,2.5]}],"folder":"F","note":{},"types":{"hosts":[["h-2","b"]]}})", true, 1,
         "b"},
        {R"({"folder":"F","types":{}})", true, 0},
        {R"({"types":{"hosts":[["h-2","b"]]},"folder":"F"})", true, 1, "b"},
        {"", false},
        {"[]", false},
        {R"("folder")", false},
        {R"({"folder":"F"})", false},
        {R"({"types":{}})", false},
        {R"({"folder":7,"types":{}})", false},
        {R"({"folder":["F"],"types":{}})", false},
        {R"({"folder":"F","types":[]})", false},
        {R"({"folder":"F","types":{"hosts":{}}})", false},
        {R"({"folder":"F","types":{"hosts":"h-1"}})", false},
        {R"({"folder":"F","types":{"hosts":[["h-1"]]}})", false},
        {R"({"folder":"F","types":{"hosts":[["h-1","a","b"]]}})", false},
        {R"({"folder":"F","types":{"hosts":[["h-1",5]]}})", false},
        {R"({"folder":"F","types":{"hosts":[["h-1",["a"]]]}})", false},
        {R"({"folder":"F","types":{"hosts":[{"h-1":"a"}]}})", false},
        {R"({"folder":"F","types":{"hosts":["h-1"]}})", false},
        {R"({"folder":"F","types":{"hosts":[["h-1","a"]]}} x)", false},
        {R"({"folder":"F","types":{"hosts":[["h-1","a"])", false},  // a cut file
        {"{\"folder\":\"F\",\"types\":{\"hosts\":[[\"h-1\",\"\xff\"]]}}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<std::pair<QString, SyncedCopies>> read = SyncedCopies::from_text(QByteArray(c.text));
        ASSERT_EQ(read.has_value(), c.read);
        if (!read) continue;
        EXPECT_EQ(read->first, QStringLiteral("F"));
        EXPECT_EQ(read->second.size(), c.size);
        if (c.h2_time) {
            EXPECT_EQ(time_of(read->second, "hosts", "h-2"), c.h2_time);
        }
    }
}

TEST(SyncedCopies, ACopyTakesNewerTypesWithoutChangingTheOneItCameFrom) {
    const SyncPayloadSpec spec = two_types();
    const SyncedCopies first = SyncedCopies::of(spec, payload({{"h-1", "a"}}, {{"t-1", "a"}}));
    SyncedCopies second = first;
    EXPECT_EQ(second, first);

    SyncPayloadSpec hosts_only = spec;
    hosts_only.entities.pop_back();
    second.replace(SyncedCopies::of(hosts_only, payload({{"h-1", "b"}, {"h-2", "b"}}, {})));
    EXPECT_NE(second, first);
    EXPECT_EQ(time_of(first, "hosts", "h-1"), "a");
    EXPECT_EQ(time_of(first, "hosts", "h-2"), std::nullopt);
    EXPECT_EQ(time_of(second, "hosts", "h-1"), "b");
    EXPECT_EQ(time_of(second, "hosts", "h-2"), "b");
    EXPECT_EQ(time_of(second, "tags", "t-1"), "a");

    // Copies alike are equal however they were made.
    EXPECT_EQ(SyncedCopies::of(spec, payload({{"h-1", "b"}, {"h-2", "b"}}, {{"t-1", "a"}})), second);
    EXPECT_NE(SyncedCopies::of(spec, payload({{"h-1", "b"}, {"h-2", "c"}}, {{"t-1", "a"}})), second);
}

// The plain texts to_text writes are read straight from the file's bytes; every other
// text goes to the general reader. Both must read every text alike, and reject the same.
TEST(SyncedCopies, EveryTextReadsAsTheGeneralReaderReadsIt) {
    struct Case {
        const char* text;
        bool read;
    };
    const Case cases[] = {
        {R"({"folder":"F","types":{"hosts":[["h-1","a"],["h-2","b"]],"tags":[]}})", true},
        {R"({"folder":"F","types":{"hosts":[["h-3","c"],["h-2","b"],["h-1","a"]]}})", true},
        {R"({"types":{"tags":[["t-1","x"]],"hosts":[["h-2","b"]]},"folder":"F"})", true},
        {R"({"folder":"F","types":{}})", true},
        {R"({"folder":"","types":{"hosts":[["",""]]}})", true},
        {" \t\r\n{ \"folder\" :\n\"F\" ,\r\n\"types\" : { \"hosts\" : [ [ \"h-1\" , \"a\" ] ,\t[\"h-2\",\"b\"] ] ,"
         " \"tags\" : [ ] } } \n",
         true},
        // What the general reader alone takes, and how.
        {R"({"version":2,"folder":"F","types":{"hosts":[["h-2","b"]]}})", true},
        {R"({"folder":"F","types":{"hosts":[["h-1","a"]],"hosts":[["h-2","b"]]}})", true},
        {R"({"folder":"A","folder":"F","types":{"hosts":[["h-2","b"]]}})", true},
        {R"({"folder":"F","types":{"hosts":[["h-1","a"]]},"types":{"tags":[["h-2","b"]]}})", true},
        {R"({"folder":"F","types":{"hosts":[["h-\u0032","b"],["h-\"1","\\"]]}})", true},
        {R"({"folder":"F\/G","types":{"h\u00f6sts":[["h-2","b"]]}})", true},
        {"{\"folder\":\"F\",\"types\":{\"hosts\":[[\"h-\xc3\xbc\",\"b\"],[\"h-2\",\"\xe2\x82\xac\"]]}}", true},
        {"{\"folder\":\"F\xc3\xa9\",\"types\":{\"hosts\":[[\"h-2\",\"b\"]]}}", true},
        // Damaged, or no such object.
        {"", false},
        {"   ", false},
        {"{}", false},
        {R"({"folder":"F","types":{"hosts":[["h-1","a"],]}})", false},
        {R"({"folder":"F","types":{"hosts":[["h-1","a"]["h-2","b"]]}})", false},
        {R"({"folder":"F","types":{"hosts":[["h-1","a"]],}})", false},
        {R"({"folder":"F","types":{"hosts":[["h-1","a"]]},})", false},
        {R"({"folder":"F","types":{"hosts":[["h-1","a"]]}}})", false},
        {R"({"folder":"F","types":{"hosts":[["h-1","a"]]}}[])", false},
        {R"({"folder":"F","types":{"hosts":[["h-1","a"]]})", false},
        {R"({"folder":"F","types":{"hosts":[["h-1","a)", false},
        {R"({"folder":"F","types":{"hosts":[["h-1","a","b"]]}})", false},
        {R"({"folder":"F","types":{"hosts":[["h-1"]]}})", false},
        {R"({"folder":"F","types":{"hosts":[[]]}})", false},
        {R"({"folder":"F","types":{"hosts":[["h-1",null]]}})", false},
        {R"({"folder":"F","types":{"hosts":[["h-1","a"]]} "x":1})", false},
        {R"({"folder":"F" "types":{}})", false},
        {R"({"folder":"F","types":{"hosts":[["h-1","\x"]]}})", false},
        {"{\"folder\":\"F\",\"types\":{\"hosts\":[[\"h-1\",\"a\tb\"]]}}", false},
        {"{\"folder\":\"F\",\"types\":{\"hosts\":[[\"h-1\",\"\xff\"]]}}", false},
        {"{\"folder\":\"F\",\"types\":{\"hosts\":[[\"h-1\",\"\xc3\"]]}}", false},
        {"{\"folder\":\"F\",\"types\":{\"hosts\":[[\"h-1\",\"a\"]]}}\x0b", false},
        {"{\"folder\":\"F\",\"types\":{\"hosts\":[[\"h-1\",\"a\"]]}}\xa0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QByteArray bytes(c.text);
        const std::optional<std::pair<QString, SyncedCopies>> read = SyncedCopies::from_text(bytes);
        const std::optional<std::pair<QString, SyncedCopies>> in_full = SyncedCopies::from_text_in_full(bytes);
        ASSERT_EQ(read.has_value(), c.read);
        ASSERT_EQ(in_full.has_value(), c.read);
        if (!read) continue;
        EXPECT_EQ(read->first, in_full->first);
        EXPECT_EQ(read->second, in_full->second);
        EXPECT_EQ(read->second.size(), in_full->second.size());
        for (const char* type : {"hosts", "tags", "h\xc3\xb6sts"}) {
            EXPECT_EQ(read->second.knows(type), in_full->second.knows(type));
            for (const char* uuid : {"h-1", "h-2", "h-3", "h-\"1", "h-\xc3\xbc", "", "t-1"})
                EXPECT_EQ(time_of(read->second, type, uuid), time_of(in_full->second, type, uuid));
        }
    }
}

TEST(SyncedCopies, CopiesReadFromATextOutliveItsChanges) {
    QByteArray text(R"({"folder":"F","types":{"hosts":[["h-2","b"],["h-1","a"]]}})");
    const std::optional<std::pair<QString, SyncedCopies>> read = SyncedCopies::from_text(text);
    ASSERT_TRUE(read);
    const SyncedCopies kept = read->second;
    text.fill('x');
    text.clear();
    EXPECT_EQ(time_of(kept, "hosts", "h-1"), "a");
    EXPECT_EQ(time_of(kept, "hosts", "h-2"), "b");
    SyncPayloadSpec hosts_only = two_types();
    hosts_only.entities.pop_back();
    EXPECT_EQ(kept, SyncedCopies::of(hosts_only, payload({{"h-1", "a"}, {"h-2", "b"}}, {})));
}

// A file of copies is read whole, unless it is past the size any could have.
TEST(SyncedCopies, AFileIsReadWholeUpToTheLargestSize) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sync_copies.json"));
    EXPECT_EQ(SyncedCopies::file_text(path), std::nullopt);
    const SyncedCopies copies = SyncedCopies::of(two_types(), payload({{"h-1", "a"}}, {{"t-1", "b"}}));
    QByteArray text = copies.to_text(QStringLiteral("F"));
    text += QByteArray(3 * 1024 * 1024, ' ');  // the spaces JSON allows after it, in large pages
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(text), text.size());
    file.close();
    const std::optional<QByteArray> read = SyncedCopies::file_text(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, text);
    const std::optional<std::pair<QString, SyncedCopies>> taken = SyncedCopies::from_text(*read);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->second, copies);

    // Sparse, and refused before it is read.
    ASSERT_TRUE(QFile::resize(path, SyncedCopies::LARGEST_FILE + 1));
    EXPECT_EQ(SyncedCopies::file_text(path), std::nullopt);
}

}  // namespace
}  // namespace marivelt
