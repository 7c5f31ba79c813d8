// The search boxes over hosts, history and snippets take "%", "_" and "\" as the characters they are.
#include "core/database/like_pattern.h"
#include "core/models/host.h"
#include "core/models/snippet.h"
#include "core/records/history_manager.h"
#include "core/records/host_manager.h"
#include "core/records/snippet_manager.h"

#include "core/database_fixture.h"

#include <QStringList>

#include <functional>
#include <vector>

using namespace marivelt;

namespace {

class LikeSearchTest : public marivelt::testing::DatabaseFixture {};

// Each special character has a rival name. Read as a wildcard, "server_1" would also find
// "server-1000", and "0%" would also find "1000".
const QStringList NAMES = {"server_1", "server-1000", "server-1200", "100%", "1000", "back\\slash", "backXslash"};

// A typed text and the names it must find, in no particular order.
struct Search {
    QString text;
    QStringList found;
};
const std::vector<Search> SEARCHES = {
    {"server_1", {"server_1"}},
    {"_", {"server_1"}},
    {"%", {"100%"}},
    {"0%", {"100%"}},
    {"\\", {"back\\slash"}},
    {"k\\s", {"back\\slash"}},
    {"server-1", {"server-1000", "server-1200"}},
};

// Takes a copy because sort works in place. Both sides are sorted, so the test does not depend on
// the order a manager lists in.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

TEST(LikePattern, EscapesWildcardsAndTheEscapeItself) {
    // With C++ escapes removed, a_b%c\d becomes %a\_b\%c\\d%. Only the outer percent signs stay
    // wildcards, which lets the text match anywhere.
    EXPECT_EQ(contains_pattern("a_b%c\\d"), "%a\\_b\\%c\\\\d%");
    EXPECT_EQ(contains_pattern(QString::fromUtf8("zażółć")), QString::fromUtf8("%zażółć%"));
}

TEST_F(LikeSearchTest, WildcardsInASearchMatchOnlyThemselvesInEveryManager) {
    HostManager hosts(db);
    HistoryManager history(db);
    SnippetManager snippets(db);
    for (const QString& name : NAMES) {
        Host host;
        host.label = name;
        // The addresses and the script contain none of the search texts, so a hit can only come
        // from the name.
        host.address = "10.0.0.1";
        hosts.create_host(host);
        history.record_connect(std::nullopt, name, "10.0.0.2", "ssh");
        Snippet snippet;
        snippet.name = name;
        snippet.script = "true";
        snippets.create_snippet(snippet);
    }
    // Brings the three different list calls to one shape, from a text to the names found.
    struct Manager {
        const char* name;
        std::function<QStringList(const QString&)> search;
    };
    const std::vector<Manager> managers = {
        {"hosts",
         [&](const QString& text) {
             QStringList found;
             for (const Host& host : hosts.list_hosts(1, std::nullopt, text)) found << host.label;
             return found;
         }},
        {"history",
         [&](const QString& text) {
             QStringList found;
             // The limit of 100 is well above the seven records, so it cuts nothing off.
             for (const ConnectionRecord& record : history.list_connections(100, text)) found << record.host_label;
             return found;
         }},
        {"snippets",
         [&](const QString& text) {
             QStringList found;
             for (const Snippet& snippet : snippets.list_snippets(1, std::nullopt, text)) found << snippet.name;
             return found;
         }},
    };
    for (const Manager& manager : managers) {
        for (const Search& search : SEARCHES) {
            EXPECT_EQ(sorted(manager.search(search.text)), sorted(search.found))
                << manager.name << ": " << search.text.toStdString();
        }
    }
}

}  // namespace
