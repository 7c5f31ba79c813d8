// The main window with its real pages, switched to the other theme while open the way the
// settings dialog does it: the top bar, the tunnel page and the window's own bars look as
// after a fresh start in that theme.

#include "base/config.h"
#include "base/constants.h"
#include "core/records/port_forward_manager.h"
#include "core/records/snippet_manager.h"
#include "core/tunnels/tunnel_engine.h"
#include "support/look_inspector.h"
#include "support/page_services.h"
#include "ui/connections/connections_page.h"
#include "ui/main_window.h"
#include "ui/port_forward/port_forward_page.h"
#include "ui/sftp/sftp_page.h"
#include "ui/top_bar.h"
#include "ui/vault/vault_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

struct SwitchWorld : test::PageServices {
    SnippetManager snippets{db};
    PortForwardManager rules{db};
    TunnelEngine tunnels{*hosts, *store, *identities, *keychain, *known_hosts, workers};

    SwitchWorld() {
        const std::int64_t host = add_host(QStringLiteral("web-01"), QStringLiteral("ssh"), 22);
        PortForwardRule rule;
        rule.host_id = host;
        rule.label = QStringLiteral("Database");
        rule.local_port = 15432;
        rule.remote_host = QStringLiteral("127.0.0.1");
        rule.remote_port = 5432;
        rule.auto_start = false;
        rules.create_rule(rule);
    }
};

// The window as the application builds it, in whatever theme the settings name, with every
// state of the top bar that has a look of its own.
std::unique_ptr<MainWindow> open_main_window(SwitchWorld& world) {
    auto window = std::make_unique<MainWindow>();
    window->apply_appearance(*world.config);
    window->set_vault_page(new VaultPage(*world.hosts, world.store.get(), world.identities.get(), world.keychain.get(),
                                         world.known_hosts.get(), &world.snippets, world.history.get(), &world.rules,
                                         &world.pool, &world.workers, world.config.get(), &world.tunnels));
    window->set_connections_page(
        new ConnectionsPage(*world.hosts, *world.store, *world.identities, *world.user_passwords, *world.keychain,
                            world.pool, *world.known_hosts, world.workers, world.history.get(), world.config.get()));
    window->set_sftp_page(new SFTPPage(*world.hosts, *world.store, *world.identities, *world.keychain, world.pool,
                                       *world.known_hosts, world.workers, world.config.get(), world.history.get()));
    window->set_port_forward_page(new PortForwardPage(world.rules, world.tunnels, *world.hosts));
    TopBar* bar = window->top_bar();
    bar->set_vault_locked(true);
    bar->set_connection_count(2);
    bar->set_cloud_visible(true);
    bar->set_update_available(QStringLiteral("99.0"));
    bar->navigate_to(TopBar::PAGE_PORT_FORWARD);
    window->set_fullscreen_bar_visible(true);
    // The bar stays up: a fade begun in one window and not the other is no theme at all.
    if (auto* hint_timer = window->findChild<QTimer*>(QStringLiteral("fullscreen_hint_timer"))) hint_timer->stop();
    window->show();
    return window;
}

// The parts of the window this test answers for: the pages of the other folders are checked
// by the screen look test.
std::vector<QWidget*> own_parts(MainWindow& window) {
    return {window.fullscreen_bar(), window.top_bar(), window.page(TopBar::PAGE_PORT_FORWARD)};
}

struct PaintedText {
    QString widget;
    QImage picture;
};

// Each visible label and button of `part` as painted in the window, over what is under it,
// in the order the widgets were made.
std::vector<PaintedText> painted_texts(QWidget* window, QWidget* part) {
    const QImage shot = window->grab().toImage();
    std::vector<PaintedText> painted;
    for (QWidget* widget : part->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(window) || !(qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget)))
            continue;
        const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
        painted.push_back({describe_widget(widget), shot.copy(area)});
    }
    return painted;
}

struct SwitchCase {
    const char* from;
    const char* to;
};

void PrintTo(const SwitchCase& look, std::ostream* out) {
    *out << look.from << " to " << look.to;
}

class MainWindowThemeSwitch : public ::testing::TestWithParam<SwitchCase> {
protected:
    void TearDown() override {
        window.reset();
        world.reset();
        Colors::apply_palette(QStringLiteral("amber"));
        qApp->setStyleSheet(QString());
    }

    void open_in(const char* theme) {
        world->config->set("appearance.theme", theme);
        window = open_main_window(*world);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QApplication::processEvents();
    }

    std::unique_ptr<SwitchWorld> world = std::make_unique<SwitchWorld>();
    std::unique_ptr<MainWindow> window;
};

TEST_P(MainWindowThemeSwitch, TheWindowsOwnPartsLookAsAfterAFreshStart) {
    ASSERT_NO_FATAL_FAILURE(open_in(GetParam().from));
    world->config->set("appearance.theme", GetParam().to);
    window->apply_appearance(*world->config);
    QApplication::processEvents();

    // Only the current page of the stack is shown: the tunnel page.
    const QStringList findings = contrast_findings(window.get());
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QStringLiteral("\n")).toStdString();
    std::vector<std::vector<PaintedText>> switched;
    for (QWidget* part : own_parts(*window)) switched.push_back(painted_texts(window.get(), part));

    window.reset();
    ASSERT_NO_FATAL_FAILURE(open_in(GetParam().to));
    const std::vector<QWidget*> fresh_parts = own_parts(*window);
    for (size_t part = 0; part < fresh_parts.size(); ++part) {
        const std::vector<PaintedText> fresh = painted_texts(window.get(), fresh_parts[part]);
        ASSERT_EQ(fresh.size(), switched[part].size()) << describe_widget(fresh_parts[part]).toStdString();
        for (size_t text = 0; text < fresh.size(); ++text) {
            EXPECT_EQ(switched[part][text].picture, fresh[text].picture)
                << fresh[text].widget.toStdString() << " looks other than after a fresh start";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Themes, MainWindowThemeSwitch,
                         ::testing::Values(SwitchCase{"dark", "light"}, SwitchCase{"light", "dark"}));

}  // namespace
