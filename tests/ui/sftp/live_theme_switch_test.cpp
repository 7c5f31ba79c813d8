// A theme switched while the SFTP page is open gives its panes, toolbars and the permissions
// dialog the look a fresh start in that theme gives them.

#include "support/switched_looks.h"
#include "ui/sftp/dual_pane_widget.h"
#include "ui/sftp/panes/chmod_dialog.h"
#include "ui/sftp/panes/sftp_toolbar.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

TEST(LiveThemeSwitch, SftpWidgetsLookAsAFreshStartInTheNewTheme) {
    const LookRestore restore;
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const std::pair<const char*, std::function<QWidget*()>> opened[] = {
        {"dual pane", [&] { return new DualPaneWidget(nullptr, QStringLiteral("box"), local.path()); }},
        {"toolbar with upload", [] { return new SftpToolbar(true); }},
        {"permissions", [] { return new ChmodDialog(nullptr, QStringLiteral("/srv/www/index.html"), 0644); }},
    };
    for (const auto& [name, open] : opened) {
        for (const auto& [from, to] : {std::pair{"dark", "light"}, std::pair{"light", "dark"}}) {
            SCOPED_TRACE(std::string(name) + ": " + from + " to " + to);
            const SwitchedLooks looks = looks_across_a_switch(open, QStringLiteral("amber"), QString::fromLatin1(from),
                                                              QString::fromLatin1(to));
            // The widgets build their look from the theme at all, or there is nothing to follow.
            EXPECT_NE(looks.before, looks.fresh);
            ASSERT_EQ(looks.switched.size(), looks.fresh.size());
            for (qsizetype i = 0; i < looks.fresh.size(); ++i)
                EXPECT_EQ(looks.switched[i].toStdString(), looks.fresh[i].toStdString()) << "widget " << i;
        }
    }
}

}  // namespace
