// Searches of hosts, snippets and history fold case as Unicode does, not only for ASCII letters.
#include "core/records/history_manager.h"
#include "core/records/host_manager.h"
#include "core/records/snippet_manager.h"

#include "core/database_fixture.h"

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

struct UnicodeSearchTest : marivelt::testing::DatabaseFixture {
    HostManager hosts{db};
    SnippetManager snippets{db};
    HistoryManager history{db};

    // The three helpers reduce each manager's search result to its labels, so that one expected
    // list can be compared with all of them.
    QStringList host_labels(const QString& search) {
        QStringList found;
        for (const HostRow& row : hosts.list_host_rows(1, std::nullopt, search)) found << row.label;
        return found;
    }
    QStringList snippet_names(const QString& search) {
        QStringList found;
        for (const Snippet& snippet : snippets.list_snippets(1, std::nullopt, search)) found << snippet.name;
        return found;
    }
    QStringList history_labels(const QString& search) {
        QStringList found;
        for (const ConnectionRecord& record : history.list_connections(50, search)) found << record.host_label;
        return found;
    }
};

}  // namespace

TEST_F(UnicodeSearchTest, EveryListFindsItsRowsWhateverTheCaseOfTheLetters) {
    // Every label is stored as a host, a snippet and a history entry. The address and the script
    // are the same plain text throughout and contain none of the searched texts, so they add no
    // hits of their own.
    for (const char* label : {"ŁÓDŹ-01", "Straße", "ΣΊΣΥΦΟΣ", "web", "Ünïcode-Ä"}) {
        Host host;
        host.label = QString::fromUtf8(label);
        host.address = QStringLiteral("10.0.0.1");
        const std::int64_t id = hosts.create_host(host);
        Snippet snippet;
        snippet.name = QString::fromUtf8(label);
        snippet.script = QStringLiteral("uptime");
        snippets.create_snippet(snippet);
        history.record_connect(id, QString::fromUtf8(label), QStringLiteral("10.0.0.1"));
    }
    struct Case {
        const char* typed;
        QStringList found;
    };
    // Each typed text differs from its label in case or equals it. The Greek case is the subtle
    // one: the typed word ends in the final form ς, while the label ends in a capital Σ, and the
    // two meet only when both fold to σ. Taken as a wildcard, "%" would return all five rows
    // instead of none.
    const Case cases[] = {
        {"łódź", {"ŁÓDŹ-01"}},
        {"ŁÓDŹ", {"ŁÓDŹ-01"}},
        {"STRAßE", {"Straße"}},
        {"σίσυφος", {"ΣΊΣΥΦΟΣ"}},
        {"ünïcode-ä", {"Ünïcode-Ä"}},
        {"WEB", {"web"}},
        {"%", {}},  // a percent sign is itself
    };
    for (const Case& c : cases) {
        const QString typed = QString::fromUtf8(c.typed);
        // Names the typed text in a failure, since the checks are shared by all cases.
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(host_labels(typed), c.found);
        EXPECT_EQ(snippet_names(typed), c.found);
        QStringList history_found = history_labels(typed);
        // The order of history entries is not under test here, so it is evened out before
        // comparing.
        history_found.sort();
        EXPECT_EQ(history_found, c.found);
    }
}
