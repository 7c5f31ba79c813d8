// A tunnel row in each state, switched to the other theme while shown: its badge and its
// Start / Stop button look as in a row built fresh in that theme.

#include "core/tunnels/tunnel_info.h"
#include "support/live_theme_switch.h"
#include "ui/port_forward/tunnel_row.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

struct RowCase {
    const char* name;
    TunnelState state;
    const char* from;
    const char* to;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// RowCase; without it a failing case would be printed as raw bytes.
void PrintTo(const RowCase& look, std::ostream* out) {
    *out << look.name << ' ' << look.from << " to " << look.to;
}

// Pairs the five states with both directions, which gives ten cases, such as Stopped from dark to
// light.
std::vector<RowCase> row_cases() {
    const std::pair<const char*, TunnelState> states[] = {
        {"Stopped", TunnelState::STOPPED}, {"Starting", TunnelState::STARTING}, {"Active", TunnelState::ACTIVE},
        {"Error", TunnelState::ERROR},     {"Stopping", TunnelState::STOPPING},
    };
    std::vector<RowCase> cases;
    for (const auto& [name, state] : states) {
        cases.push_back({name, state, "dark", "light"});
        cases.push_back({name, state, "light", "dark"});
    }
    return cases;
}

class TunnelRowFollowsTheme : public ::testing::TestWithParam<RowCase> {};

TEST_P(TunnelRowFollowsTheme, ASwitchWhileShownLooksLikeAFreshRow) {
    const RowCase& look = GetParam();
    // A factory rather than a finished row: each call builds another row with the same texts,
    // width and state, so that rows made under different themes can be compared.
    const auto open = [&look] {
        auto* row = new TunnelRow(1, QStringLiteral("Database"), QStringLiteral("web-01"), QStringLiteral("local"),
                                  15432, QStringLiteral("127.0.0.1"), 5432);
        row->resize(900, row->height());
        row->set_state(look.state);
        return row;
    };
    const QStringList differences =
        live_switch_differences(open, QString::fromLatin1(look.from), QString::fromLatin1(look.to));
    // An empty list means the looks match; otherwise the failure prints one difference per line.
    EXPECT_TRUE(differences.isEmpty()) << differences.join(QStringLiteral("\n")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(States, TunnelRowFollowsTheme, ::testing::ValuesIn(row_cases()),
                         [](const ::testing::TestParamInfo<RowCase>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique within the suite, for example Stopped_dark_to_light.
                             return std::string(info.param.name) + '_' + info.param.from + "_to_" + info.param.to;
                         });

}  // namespace
