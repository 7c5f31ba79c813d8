// Dialogs in the states whose look they build themselves, switched to the other theme while
// open: each looks as it would opened fresh in that theme.

#include "core/updates/update_manager.h"
#include "support/live_theme_switch.h"
#include "support/update_fixture.h"
#include "ui/dialogs/host_key_dialog.h"
#include "ui/dialogs/rdp_credentials_dialog.h"
#include "ui/dialogs/snippet_target_dialog.h"
#include "ui/dialogs/update_dialog.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

struct DialogWorld : test::UpdateFixture {
    // The base fixture is built before this member and destroyed after it, so the manager is made
    // from a ready fixture and is gone before that fixture is.
    std::unique_ptr<UpdateManager> updates = make_manager();
};

// No download runs: the test emits the manager's failure signal itself. The dialog must be built
// first, since a signal reaches just the receivers connected when it is emitted. It has no parent,
// so ownership goes out with the returned pointer.
QWidget* update_after_a_failed_download(DialogWorld& world) {
    auto* dialog = new UpdateDialog(world.manifest_for("/p/theme.deb", "pkg"), *world.updates);
    Q_EMIT world.updates->download_failed(QStringLiteral("No space left on device"));
    return dialog;
}

QWidget* rdp_credentials_with_their_error(DialogWorld&) {
    auto* dialog = new RDPCredentialsDialog(QStringLiteral("desk-01"));
    dialog->findChild<QPushButton*>(QStringLiteral("connectBtn"))->click();
    return dialog;
}

QWidget* changed_host_key(DialogWorld&) {
    return new HostKeyDialog(QStringLiteral("web-01.example.org"), 22, QStringLiteral("ssh-ed25519"),
                             QStringLiteral("SHA256:8n2Jy9cQm0b9G1xvX2Rr3yQe0Ck8v9zHq1w2e3r4t5Y"), true);
}

QWidget* snippet_targets(DialogWorld&) {
    return new SnippetTargetDialog(
        {{QStringLiteral("t1"), QStringLiteral("web-01")}, {QStringLiteral("t2"), QStringLiteral("db-01")}});
}

// Holds a function rather than a widget: cases are made while the tests are registered, before a
// fixture with its DialogWorld exists.
struct DialogCase {
    const char* name;
    std::function<QWidget*(DialogWorld&)> open;
    const char* from;
    const char* to;
};

// GoogleTest finds this through the argument's namespace and prints a failing case as
// "ChangedHostKey dark to light" instead of its raw bytes.
void PrintTo(const DialogCase& look, std::ostream* out) {
    *out << look.name << ' ' << look.from << " to " << look.to;
}

std::vector<DialogCase> dialog_cases() {
    const std::vector<std::pair<const char*, std::function<QWidget*(DialogWorld&)>>> dialogs = {
        {"UpdateAfterAFailedDownload", update_after_a_failed_download},
        {"RdpCredentialsWithTheirError", rdp_credentials_with_their_error},
        {"ChangedHostKey", changed_host_key},
        {"SnippetTargets", snippet_targets},
    };
    std::vector<DialogCase> cases;
    // Both directions are tried, so four dialogs give eight cases.
    for (const auto& [name, open] : dialogs) {
        cases.push_back({name, open, "dark", "light"});
        cases.push_back({name, open, "light", "dark"});
    }
    return cases;
}

class DialogsFollowTheme : public ::testing::TestWithParam<DialogCase> {
protected:
    DialogWorld world;
};

TEST_P(DialogsFollowTheme, ASwitchWhileOpenLooksLikeAFreshStart) {
    const DialogCase& look = GetParam();
    // The dialog is passed as a function, so that the helper opens it itself against this test's
    // own world. An empty list means no difference; otherwise its lines become the failure
    // message.
    const QStringList differences = live_switch_differences(
        [&] { return look.open(world); }, QString::fromLatin1(look.from), QString::fromLatin1(look.to));
    EXPECT_TRUE(differences.isEmpty()) << differences.join(QStringLiteral("\n")).toStdString();
}

// Parameter names may hold just letters, digits and underscores and must be unique, hence forms
// such as ChangedHostKey_dark_to_light.
INSTANTIATE_TEST_SUITE_P(Dialogs, DialogsFollowTheme, ::testing::ValuesIn(dialog_cases()),
                         [](const ::testing::TestParamInfo<DialogCase>& info) {
                             return std::string(info.param.name) + '_' + info.param.from + "_to_" + info.param.to;
                         });

}  // namespace
