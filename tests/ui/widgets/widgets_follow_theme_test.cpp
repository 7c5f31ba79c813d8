// Shared widgets in the states whose look they build themselves, switched to the other theme
// while shown: each looks as it would built fresh in that theme.

#include "protocols/vnc/connection.h"
#include "support/live_theme_switch.h"
#include "ui/remote_desktop/remote_control_panel.h"
#include "ui/widgets/empty_state.h"
#include "ui/widgets/tag_widget.h"
#include "utils/worker_pool.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

// A VNC session that keeps its keys: the panel only shows a modifier held on one.
class UnsentKeysConnection : public VNCConnection {
public:
    explicit UnsentKeysConnection(WorkerPool& workers) : VNCConnection(workers, QStringLiteral("127.0.0.1")) {}
    void send_key_event(bool, std::uint32_t) override {}
};

QWidget* held_ctrl_panel(WorkerPool& workers) {
    auto* window = new QWidget;
    auto* layout = new QVBoxLayout(window);
    auto* panel = new RemoteControlPanel(window);
    layout->addWidget(panel);
    auto* connection = new UnsentKeysConnection(workers);
    connection->setParent(window);
    panel->set_connection(connection, QStringLiteral("vnc"));
    panel->button(QStringLiteral("ctrl"))->click();
    return window;
}

QWidget* tags_with_and_without_colour(WorkerPool&) {
    auto* selector = new TagSelector;
    selector->set_tags({{1, QStringLiteral("linux"), QStringLiteral("#f97316")}, {2, QStringLiteral("plain"), {}}});
    return selector;
}

QWidget* empty_state_with_picture(WorkerPool&) {
    return new EmptyState(QStringLiteral("No hosts"), QStringLiteral("Add a host to connect to it."),
                          QStringLiteral("New Host"), QStringLiteral("hosts.svg"));
}

struct FollowCase {
    const char* name;
    std::function<QWidget*(WorkerPool&)> open;
    const char* from;
    const char* to;
};

void PrintTo(const FollowCase& look, std::ostream* out) {
    *out << look.name << ' ' << look.from << " to " << look.to;
}

std::vector<FollowCase> follow_cases() {
    const std::vector<std::pair<const char*, std::function<QWidget*(WorkerPool&)>>> widgets = {
        {"RemoteControlPanelWithCtrlHeld", held_ctrl_panel},
        {"TagSelector", tags_with_and_without_colour},
        {"EmptyStateWithPicture", empty_state_with_picture},
    };
    std::vector<FollowCase> cases;
    for (const auto& [name, open] : widgets) {
        cases.push_back({name, open, "dark", "light"});
        cases.push_back({name, open, "light", "dark"});
    }
    return cases;
}

class WidgetsFollowTheme : public ::testing::TestWithParam<FollowCase> {
protected:
    WorkerPool workers{1};
};

TEST_P(WidgetsFollowTheme, ASwitchWhileShownLooksLikeAFreshStart) {
    const FollowCase& look = GetParam();
    const QStringList differences = live_switch_differences(
        [&] { return look.open(workers); }, QString::fromLatin1(look.from), QString::fromLatin1(look.to));
    EXPECT_TRUE(differences.isEmpty()) << differences.join(QStringLiteral("\n")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Widgets, WidgetsFollowTheme, ::testing::ValuesIn(follow_cases()),
                         [](const ::testing::TestParamInfo<FollowCase>& info) {
                             return std::string(info.param.name) + '_' + info.param.from + "_to_" + info.param.to;
                         });

}  // namespace
