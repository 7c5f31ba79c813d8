/*
 * Checks how a ConnectionsPage turns a terminal tab into a SplitContainer of panels and back into
 * a plain terminal. Both fixtures build a page on a set of test services: SplitPageTest points its
 * hosts at a local port where nothing replies, so connections stay pending, while SplitPageSshTest
 * logs in to a real sshd and looks at what reaches the remote shells. The tests act through public
 * methods, clicks, keys, hand-made drag events and directly emitted signals, then read back the
 * splitter tree, the pool, the tab bar and the screen text. A table test covers the nearest-edge
 * rule, and the last test drives a SplitContainer without a page.
 */
#include "base/config.h"
#include "core/connections/connection_pool.h"
#include "core/database/database.h"
#include "core/records/history_manager.h"
#include "core/records/host_manager.h"
#include "core/records/known_hosts.h"
#include "core/secrets/credential_store.h"
#include "core/secrets/keychain.h"
#include "protocols/ssh/connection.h"
#include "support/page_services.h"
#include "support/reconnect_key.h"
#include "support/sshd_suite.h"
#include "support/timer_mark.h"
#include "ui/connections/connections_page.h"
#include "ui/connections/monitoring/session_status_bar.h"
#include "ui/connections/splits/drop_zone_overlay.h"
#include "ui/connections/splits/panel_header.h"
#include "ui/connections/splits/split_container.h"
#include "ui/connections/splits/split_panel.h"
#include "ui/connections/splits/split_picker.h"
#include "ui/connections/tabs/connection_tab_button.h"
#include "ui/connections/tabs/detached_window.h"
#include "ui/connections/tabs/tab_bar.h"
#include "ui/connections/tabs/tab_bar_icon_button.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "ui/dialogs/host_key_dialog.h"
#include "ui/widgets/toast.h"
#include "utils/worker_pool.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace marivelt;
using test::SshdFixture;

namespace {

using Services = test::PageServices;

using test::screen_text;

// Writes a splitter tree as text by recursion: a panel gives its host label, a splitter gives H or
// V and its children in widget order. Alpha above beta inside a horizontal root reads
// "H[V[alpha,beta]]". A null widget fails both casts and gives "?", as does a widget of another
// type.
QString tree_text(const QWidget* widget) {
    if (const auto* panel = qobject_cast<const SplitPanel*>(widget)) return panel->host_label();
    const auto* splitter = qobject_cast<const QSplitter*>(widget);
    if (!splitter) return QStringLiteral("?");
    QStringList parts;
    for (int i = 0; i < splitter->count(); ++i) parts << tree_text(splitter->widget(i));
    // Both values go into one arg() call, so a "%2" inside a label would not be taken for a place
    // marker.
    return QStringLiteral("%1[%2]").arg(splitter->orientation() == Qt::Horizontal ? "H" : "V", parts.join(','));
}

// Counts the terminals that exist in the whole application. deleteLater() merely posts an event,
// so the pending deletions are carried out first; otherwise a terminal already given up would
// still be counted.
int live_terminals() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int count = 0;
    // allWidgets() also lists hidden and parentless widgets, so a terminal that was dropped
    // without being deleted shows up in the count.
    for (QWidget* widget : QApplication::allWidgets()) count += qobject_cast<TerminalWidget*>(widget) ? 1 : 0;
    return count;
}

// Finds toasts by walking the children of the given widget, so it sees those shown on the page
// because SetUp makes the page the ToastManager's parent.
QStringList toasts(const QWidget& parent) {
    QStringList messages;
    for (ToastNotification* toast : parent.findChildren<ToastNotification*>()) messages << toast->message();
    return messages;
}

// The user-password entries a terminal's context menu offers.
QStringList menu_passwords(TerminalWidget& terminal) {
    // The menu belongs to this function and dies with it, which is why the entries are copied out
    // as strings and not returned as actions.
    std::unique_ptr<QMenu> menu(terminal.build_context_menu());
    QStringList entries;
    for (QAction* action : menu->actions()) {
        if (!action->menu() || action->text() != QStringLiteral("User Passwords")) continue;
        for (QAction* entry : action->menu()->actions()) {
            // Leaves out the separators and the entry that starts with "Manage", so what remains
            // is the passwords themselves. Without a "User Passwords" submenu the list is empty.
            if (!entry->isSeparator() && !entry->text().startsWith(QStringLiteral("Manage"))) entries << entry->text();
        }
    }
    return entries;
}

// ---- without a server: hosts on a port nobody listens on; tabs keep their failed connection.

class SplitPageTest : public ::testing::Test {
protected:
    // The page is shown and exposed before a test body runs, because isVisible() is false for a
    // child of a hidden window and the drop zone test needs real geometry.
    void SetUp() override {
        page.resize(1000, 700);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        ToastManager::instance().set_parent(&page);
        // A server that never answers: connects stay pending (for two seconds at most), so
        // no failure can change the registry while a test looks at it.
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
        // Listening on port 0 lets the system choose a free port, so the number can be read only
        // after listen() has succeeded.
        port = silent.serverPort();
        services.config->set("ssh.connection_timeout", 2);
    }
    // The ToastManager is a singleton that outlives the page. gtest calls TearDown before it
    // destroys the fixture's members, so the pointer is cleared while the page still exists.
    void TearDown() override { ToastManager::instance().set_parent(nullptr); }

    // Relies on a new tab being last in session_ids(). The id returned is the key under which the
    // page and the tab bar know the tab.
    QString open(std::int64_t host) {
        page.open_connection(host);
        return page.session_ids().last();
    }
    // Chooses a host in the open picker as a user would: its name, then Return.
    void pick(const QString& label) {
        SplitPickerDialog* picker = page.split_picker();
        // A failed ASSERT leaves this helper but not the test that called it: the failure is
        // recorded and the caller goes on, so callers check the container again before they use
        // it.
        ASSERT_NE(picker, nullptr);
        ASSERT_TRUE(picker->isVisible());
        QTest::keyClicks(picker->search_field(), label);
        QTest::keyClick(picker->search_field(), Qt::Key_Return);
        // The picker must be gone as soon as the key has been handled; the tests look at the new
        // tree right after pick() without waiting.
        ASSERT_FALSE(picker->isVisible());
    }
    // Null as long as the tab shows a plain terminal, so the tests also use this to ask whether a
    // tab is split.
    SplitContainer* container(const QString& tab) { return qobject_cast<SplitContainer*>(page.session_widget(tab)); }

    // Members are destroyed in reverse order of declaration. The services stand before the page
    // because the page is built on them and must go first.
    Services services;
    QTcpServer silent;
    ConnectionsPage page{*services.hosts,        *services.store,      *services.identities,  *services.user_passwords,
                         *services.keychain,     services.pool,        *services.known_hosts, services.workers,
                         services.history.get(), services.config.get()};
    int port = 0;
};

// With a single SSH host there is nothing to choose, so split_vertical() has finished the split
// when it returns and the checks need no event loop.
TEST_F(SplitPageTest, OneSshHostSplitsAtOnceAndRegistersThePanel) {
    const std::int64_t host = services.add_host(QStringLiteral("solo"), QStringLiteral("ssh"), port);
    const QString tab = open(host);
    // Later counts are compared with this value, so the test does not depend on whether the
    // pending tab itself is already in the pool.
    const int before = services.pool.count();
    QSignalSpy count(&page, &ConnectionsPage::connection_count_changed);
    page.split_vertical();
    EXPECT_EQ(page.split_picker(), nullptr) << "no picker for a single host";
    SplitContainer* split = container(tab);
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(page.terminal_stack()->currentWidget(), split);
    ASSERT_EQ(split->panels().size(), 2);
    EXPECT_EQ(tree_text(split->root_splitter()), QStringLiteral("H[solo,solo]"));
    // An added panel is registered under the tab id, a colon and the panel id. The panel the tab
    // began with is not in split_registry_ids(), so two panels give one id here.
    const QString registry = tab + ':' + split->panels().at(1)->panel_id();
    EXPECT_EQ(page.split_registry_ids(tab), QStringList{registry});
    EXPECT_EQ(services.pool.connection(registry), split->panels().at(1)->connection());
    ASSERT_EQ(count.count(), 1);
    // The signal carries the new total and not a difference, and it must come once for one added
    // panel.
    EXPECT_EQ(count.first().first().toInt(), before + 1);
    EXPECT_FALSE(page.tab_bar()->broadcast_button()->isHidden());
    EXPECT_EQ(split->panels().at(1)->terminal()->overlay_text(),
              QStringLiteral("Connecting to 127.0.0.1:%1...").arg(port));

    // The words name the dividing line, not the Qt orientation: a vertical split puts panels side
    // by side in a Qt::Horizontal splitter, a horizontal one stacks them in a V splitter. The new
    // V takes the place of the first panel, which shows that this panel still had the focus after
    // the first split.
    page.split_horizontal();
    EXPECT_EQ(tree_text(split->root_splitter()), QStringLiteral("H[V[solo,solo],solo]"));
}

// The refusal must undo whatever was made for the new panel, so terminals, pool entries, child
// connections and signals are each compared with their state at four panels.
TEST_F(SplitPageTest, AFifthPanelIsRefusedAndLeavesNothingBehind) {
    const std::int64_t host = services.add_host(QStringLiteral("solo"), QStringLiteral("ssh"), port);
    const QString tab = open(host);
    // Three splits on top of the panel the tab started with make four, the most a tab holds.
    for (int i = 0; i < 3; ++i) page.split_vertical();
    ASSERT_EQ(container(tab)->panels().size(), 4);
    const int terminals = live_terminals();
    const int registered = services.pool.count();
    // Connections are looked for among the page's QObject children, so one left behind by the
    // refused split would raise this number even if the pool did not know it.
    const int children = page.findChildren<AbstractConnection*>().size();
    QSignalSpy count(&page, &ConnectionsPage::connection_count_changed);
    page.split_vertical();
    EXPECT_EQ(container(tab)->panels().size(), 4);
    EXPECT_EQ(live_terminals(), terminals) << "the refused panel's terminal is deleted";
    EXPECT_EQ(services.pool.count(), registered);
    EXPECT_EQ(count.count(), 0);
    // Three ids for four panels, since the tab's own panel has no registry id of its own.
    EXPECT_EQ(page.split_registry_ids(tab).size(), 3);
    EXPECT_EQ(page.findChildren<AbstractConnection*>().size(), children) << "its connection goes too";
    EXPECT_TRUE(toasts(page).contains(QStringLiteral("A tab holds at most 4 panels: close one to split again.")))
        << qPrintable(toasts(page).join('|'));

    // With several hosts to choose from, no picker opens at four panels: the user is told at once.
    services.add_host(QStringLiteral("other"), QStringLiteral("ssh"), port);
    page.split_vertical();
    // Either state will do: the picker may never have been made, or it may exist and be hidden.
    EXPECT_TRUE(page.split_picker() == nullptr || !page.split_picker()->isVisible());
    EXPECT_EQ(container(tab)->panels().size(), 4);
}

TEST_F(SplitPageTest, NoSshHostAndPlainTabMessages) {
    const std::int64_t host = services.add_host(QStringLiteral("gone"), QStringLiteral("ssh"), port);
    open(host);
    page.toggle_broadcast();
    EXPECT_TRUE(toasts(page).contains(QStringLiteral("Split the terminal first to use Broadcast Mode.")));
    // The host goes while its tab stays open. The picker must look at the hosts stored now and not
    // at those of the open tabs, so it finds none.
    services.hosts->delete_host(host);
    page.show_split_picker();
    EXPECT_TRUE(toasts(page).contains(QStringLiteral("No SSH hosts available in Vault.")));
    // Neither of the two refused commands may have wrapped the terminal in a container.
    EXPECT_EQ(qobject_cast<TerminalWidget*>(page.session_widget(page.session_ids().first())) != nullptr, true);
}

TEST_F(SplitPageTest, PlaceholderTabsNeitherSplitNorShowTheDropZones) {
    // An SSH host is present so that the refusal cannot come from an empty host list. Being the
    // single one, it would be split in at once without a picker, which the cast to TerminalWidget
    // further down would catch.
    services.add_host(QStringLiteral("ssh-host"), QStringLiteral("ssh"), port);
    const QString tab = open(services.add_host(QStringLiteral("sw"), QStringLiteral("telnet"), 23));
    page.split_vertical();
    EXPECT_EQ(page.split_picker(), nullptr);
    EXPECT_NE(qobject_cast<TerminalWidget*>(page.session_widget(tab)), nullptr);
    QMimeData mime;
    mime.setData(ConnectionTabBar::TAB_MIME_TYPE, tab.toUtf8());
    // A tab drag is imitated by an event whose mime data holds the tab id as UTF-8. sendEvent()
    // delivers it before returning, so the overlay can be checked on the next line.
    QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page.terminal_stack(), &enter);
    EXPECT_TRUE(page.drop_zone_overlay()->isHidden());
}

TEST_F(SplitPageTest, ARemoteDesktopTabDraggedOverATerminalShowsNoDropZonesAndSplitsNothing) {
    Host desktop;
    desktop.label = QStringLiteral("desk");
    desktop.address = QStringLiteral("127.0.0.1");
    desktop.protocol = QStringLiteral("vnc");
    desktop.vnc_port = port;
    const QString vnc_tab = open(services.hosts->create_host(desktop));
    const QString tab = open(services.add_host(QStringLiteral("alpha"), QStringLiteral("ssh"), port));
    // The SSH terminal must be the active tab here, so that the refusal can be put down to the
    // dragged tab and not to the one under the cursor.
    ASSERT_EQ(page.tab_bar()->active_tab(), tab);

    QMimeData mime;
    mime.setData(ConnectionTabBar::TAB_MIME_TYPE, vnc_tab.toUtf8());
    QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The accept flag is cleared first, so finding it set later would mean that a handler had
    // accepted the drag.
    enter.ignore();
    QApplication::sendEvent(page.terminal_stack(), &enter);
    EXPECT_TRUE(page.drop_zone_overlay()->isHidden());
    EXPECT_FALSE(enter.isAccepted());

    // Emitting the signal by hand skips the overlay's own refusal and tests the page's drop
    // handler alone. The arguments are the zone, the dragged tab and the target panel, where an
    // empty panel id stands for the whole area.
    Q_EMIT page.drop_zone_overlay()->drop_requested(QStringLiteral("left"), vnc_tab, QString());
    EXPECT_EQ(container(tab), nullptr);
    EXPECT_TRUE(page.session_ids().contains(vnc_tab));
}

// When the first panel closes, the tab must take over label and colour from the remaining panel.
// The second case matters because a survivor without a colour has to remove the old one and not
// leave it standing.
TEST_F(SplitPageTest, UndoingASplitByClosingTheFirstPanelGivesTheTabTheSurvivorsLabelAndColour) {
    struct Case {
        const char* name;
        QString survivor;
        // nullopt means that the host has no colour, and the tab must then report none and have no
        // colour bar.
        std::optional<QString> survivor_color;
    };
    const Case cases[] = {{"a colour of its own", QStringLiteral("keeper-green"), QStringLiteral("#22aa55")},
                          {"no colour", QStringLiteral("keeper-plain"), std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t first =
            services.add_host(QStringLiteral("red one"), QStringLiteral("ssh"), port, std::nullopt, "#dd2222");
        services.add_host(c.survivor, QStringLiteral("ssh"), port, std::nullopt, c.survivor_color);
        const QString tab = open(first);
        // Makes sure the tab starts out red, since otherwise the later colour checks could pass
        // without anything having changed.
        ASSERT_EQ(page.tab_bar()->tab_info(tab)->color, std::optional<QString>("#dd2222"));
        page.split_vertical();
        // Hosts from the first round stay in the store for the second, so each survivor has a
        // label of its own that picks it out of the list.
        pick(c.survivor);
        SplitContainer* split = container(tab);
        ASSERT_NE(split, nullptr);
        split->panels().at(0)->header()->close_button()->click();
        // The wait lets the event loop run, in case the unwrapping is finished by a later event
        // and not within the click.
        ASSERT_TRUE(QTest::qWaitFor([&] { return container(tab) == nullptr; }, 10000));
        EXPECT_EQ(page.tab_bar()->tab_info(tab)->label, c.survivor);
        EXPECT_EQ(page.tab_bar()->tab_info(tab)->color, c.survivor_color);
        // The button is asked for again after the split is undone, so the check sees the bar as it
        // is now and no pointer from before the change.
        QWidget* bar = page.tab_bar()->tab_button(tab)->color_bar();
        if (c.survivor_color) {
            ASSERT_NE(bar, nullptr);
            EXPECT_TRUE(bar->styleSheet().contains(*c.survivor_color)) << qPrintable(bar->styleSheet());
        } else {
            EXPECT_EQ(bar, nullptr);
        }
        // Closes this round's tab, so the next one works on a fresh tab as the current one.
        page.close_current_tab();
    }
}

// Follows one tab from split to broadcast, to another tab and back, and down to a single panel,
// checking that the tab bar's button agrees with the container's broadcast state at each stage.
TEST_F(SplitPageTest, PickerFlowAndBroadcastMirroredOnTheTabBar) {
    const std::int64_t a = services.add_host(QStringLiteral("alpha"), QStringLiteral("ssh"), port);
    const std::int64_t b = services.add_host(QStringLiteral("beta"), QStringLiteral("ssh"), port);
    const QString tab = open(a);
    page.split_horizontal();
    SplitPickerDialog* picker = page.split_picker();
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(picker->orientation(), QStringLiteral("horizontal"));
    // The picker is a popup that belongs to the page's top-level window and not to the page widget
    // itself.
    EXPECT_EQ(picker->parentWidget(), page.window());
    EXPECT_TRUE(picker->windowFlags() & Qt::Popup);
    pick(QStringLiteral("beta"));
    SplitContainer* split = container(tab);
    ASSERT_NE(split, nullptr);
    // The root splitter stays horizontal even when the first split is a stacked one, so the V sits
    // inside it as its single child.
    EXPECT_EQ(tree_text(split->root_splitter()), QStringLiteral("H[V[alpha,beta]]"));
    EXPECT_EQ(split->panels().at(1)->host_id(), b);

    // The tab bar's button and the shortcut both switch broadcast; the container's own
    // switch-off is mirrored.
    page.tab_bar()->broadcast_button()->click();
    EXPECT_TRUE(split->broadcast_mode());
    page.toggle_broadcast();
    EXPECT_FALSE(split->broadcast_mode());
    EXPECT_FALSE(page.tab_bar()->broadcast_button()->isChecked());
    page.toggle_broadcast();
    EXPECT_TRUE(page.tab_bar()->broadcast_button()->isChecked());

    // A placeholder tab selected hides the button; back on the split tab it shows its state.
    const QString other = open(services.add_host(QStringLiteral("sw"), QStringLiteral("serial"), 0));
    EXPECT_TRUE(page.tab_bar()->broadcast_button()->isHidden());
    page.tab_bar()->select_tab(tab);
    EXPECT_FALSE(page.tab_bar()->broadcast_button()->isHidden());
    EXPECT_TRUE(page.tab_bar()->broadcast_button()->isChecked());
    Q_UNUSED(other);

    // Down to one panel: a plain terminal tab again, broadcast off and its button hidden.
    SplitPanel* added = split->panels().at(1);
    // The key is put together before the panel closes, because its panel id must not be read from
    // the panel afterwards.
    const QString registry = tab + ':' + added->panel_id();
    // Closing the added panel unwraps the tab within the click: the checks that follow do not
    // wait.
    added->header()->close_button()->click();
    EXPECT_NE(qobject_cast<TerminalWidget*>(page.session_widget(tab)), nullptr);
    EXPECT_EQ(page.terminal_stack()->currentWidget(), page.session_widget(tab));
    EXPECT_TRUE(page.tab_bar()->broadcast_button()->isHidden());
    EXPECT_FALSE(page.tab_bar()->broadcast_button()->isChecked());
    EXPECT_TRUE(page.split_registry_ids(tab).isEmpty());
    EXPECT_EQ(services.pool.connection(registry), nullptr);
    // The first panel is the one left, so the tab keeps host alpha; had alpha's panel been closed,
    // the tab would have passed to beta.
    EXPECT_EQ(page.tab_host_id(tab), a);
}

// Splitting moves the focused terminal into new widgets; the keyboard focus must stay on
// it, whether the split came from a shortcut or the tab bar's button, picked by key or mouse.
TEST_F(SplitPageTest, TheFocusedPanelKeepsTheFocusAfterASplitAndASpaceReachesIt) {
    // One way of making the split: which control opens the picker, and whether the host is chosen
    // by key or mouse. Each control may leave the focus in a different place.
    struct Way {
        const char* name;
        bool by_button;
        bool pick_by_mouse;
    };
    const Way ways[] = {
        {"shortcut, then Return in the picker", false, false},
        {"split button, then Return in the picker", true, false},
        {"split button, then a double click on the host", true, true},
    };
    const std::int64_t a = services.add_host(QStringLiteral("alpha"), QStringLiteral("ssh"), port);
    services.add_host(QStringLiteral("beta"), QStringLiteral("ssh"), port);
    // QApplication::focusWidget() is null while no window of the application is active, so without
    // this step the focus checks could not hold.
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const QString tab = open(a);
        auto* terminal = qobject_cast<TerminalWidget*>(page.session_widget(tab));
        ASSERT_NE(terminal, nullptr);
        terminal->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == terminal; }, 10000));
        // A Space presses whichever button has the focus. If the split left the focus on a button
        // that asks for full screen, this spy would see it, and the spy on the terminal would stay
        // empty.
        QSignalSpy fullscreen(&page, &ConnectionsPage::fullscreen_requested);
        QSignalSpy typed(terminal, &TerminalWidget::input_ready);

        // The first split wraps the terminal, the second nests it in a stacked splitter.
        for (const char* word : {"vertical", "horizontal"}) {
            if (way.by_button) {
                QTest::mouseClick(page.tab_bar()->split_button(), Qt::LeftButton);
            } else {
                page.show_split_picker(QString::fromLatin1(word));
            }
            SplitPickerDialog* picker = page.split_picker();
            ASSERT_NE(picker, nullptr);
            ASSERT_TRUE(picker->isVisible());
            // The split button passes no direction, so the test sets it on the open picker;
            // show_split_picker() receives the word directly.
            if (way.by_button) picker->set_orientation(QString::fromLatin1(word));
            QTest::keyClicks(picker->search_field(), QStringLiteral("beta"));
            if (way.pick_by_mouse) {
                QListWidget* list = picker->result_list();
                // A row has an empty rectangle until the list is filled and laid out, and a click
                // at its centre would then miss it.
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return list->count() > 0 && !list->visualItemRect(list->item(0)).isEmpty(); }, 10000));
                const QPoint row = list->visualItemRect(list->item(0)).center();
                // A real double click: QTest::mouseDClick alone sends only the double-click event, without
                // the second press on the row that a list needs to take it as a double click on that row.
                QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row);
                QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, row);
                QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row);
                QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, row);
            } else {
                QTest::keyClick(picker->search_field(), Qt::Key_Return);
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return !picker->isVisible(); }, 10000));
            SplitContainer* split = container(tab);
            ASSERT_NE(split, nullptr);
            EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == terminal; }, 10000))
                << word << ": the focus is on "
                << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
            // The container keeps its own idea of the focused panel. It must agree with Qt's,
            // because later splits are placed next to that panel.
            EXPECT_EQ(split->focused_panel()->terminal(), terminal) << word;
        }
        ASSERT_EQ(container(tab)->panels().size(), 3);

        // The key goes to whatever widget holds the focus, as a real one would. Sending it
        // straight to the terminal would hide a focus that had gone astray.
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        QTest::keyClick(focused, Qt::Key_Space);
        EXPECT_EQ(fullscreen.count(), 0) << "a Space never toggles full screen";
        // Exactly one event of one byte: the Space reached the terminal and was not sent twice by
        // the nested containers.
        ASSERT_EQ(typed.count(), 1);
        EXPECT_EQ(typed.first().first().toByteArray(), QByteArray(" "));
    }
}

// Undoing a split swaps the container for the bare terminal. For a detached tab that swap has to
// happen inside the separate window and not in the page's stack.
TEST_F(SplitPageTest, ADetachedSplitTabUnwrapsInsideItsWindow) {
    const std::int64_t host = services.add_host(QStringLiteral("solo"), QStringLiteral("ssh"), port);
    const QString tab = open(host);
    page.split_vertical();
    SplitContainer* split = container(tab);
    ASSERT_NE(split, nullptr);
    Q_EMIT page.tab_bar()->tab_detach_requested(tab);
    DetachedTabWindow* window = page.detached_window(tab);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->content_container()->isAncestorOf(split));
    split->remove_panel(split->panels().at(1)->panel_id());
    auto* terminal = qobject_cast<TerminalWidget*>(page.session_widget(tab));
    ASSERT_NE(terminal, nullptr);
    EXPECT_TRUE(window->content_container()->isAncestorOf(terminal));
    // indexOf() gives -1 for a widget that is not in the stack, so the terminal was not put back
    // into the main window.
    EXPECT_EQ(page.terminal_stack()->indexOf(terminal), -1);
}

// A drop that needs the picker leaves its position pending until a host is chosen. That position
// must not carry over to a later split that has nothing to do with the drop.
TEST_F(SplitPageTest, DropPositionServesOnlyItsOwnSplit) {
    services.add_host(QStringLiteral("alpha"), QStringLiteral("ssh"), port);
    services.add_host(QStringLiteral("beta"), QStringLiteral("ssh"), port);
    services.add_host(QStringLiteral("gamma"), QStringLiteral("ssh"), port);
    const QString placeholder = open(services.add_host(QStringLiteral("sw"), QStringLiteral("telnet"), 23));
    // The tree checks below expect alpha in the first panel, so they count on list_hosts()
    // returning alpha at the front.
    const QString tab = open(services.hosts->list_hosts().front().id.value());
    page.split_vertical();
    pick(QStringLiteral("beta"));
    SplitContainer* split = container(tab);
    ASSERT_NE(split, nullptr);
    const QString first_id = split->panels().first()->panel_id();

    // A placeholder tab dropped on the left of the first panel opens the picker for that
    // place; the picker is dismissed, and the place is forgotten.
    Q_EMIT page.drop_zone_overlay()->drop_requested(QStringLiteral("left"), placeholder, first_id);
    EXPECT_TRUE(page.has_pending_split_position());
    ASSERT_TRUE(page.split_picker()->isVisible());
    QTest::keyClick(page.split_picker()->search_field(), Qt::Key_Escape);
    EXPECT_FALSE(page.has_pending_split_position());
    page.split_vertical();
    pick(QStringLiteral("gamma"));
    // Gamma lands right after alpha, the focused panel. If the forgotten "left of the first panel"
    // were still in force, the tree would read "H[gamma,alpha,beta]".
    EXPECT_EQ(tree_text(split->root_splitter()), QStringLiteral("H[alpha,gamma,beta]"))
        << "the shortcut split goes after the focused panel";

    // Any public entry point also drops a pending place.
    Q_EMIT page.drop_zone_overlay()->drop_requested(QStringLiteral("top"), placeholder, first_id);
    EXPECT_TRUE(page.has_pending_split_position());
    page.show_split_picker();
    EXPECT_FALSE(page.has_pending_split_position());
    page.split_picker()->hide();
}

// An SSH tab already names its host, so dropping it splits at once without the picker. What
// happens to the dragged tab depends on whether it is the one that was split.
TEST_F(SplitPageTest, DroppedSshTabsOpenTheirHostAtTheEdgeAndClose) {
    const std::int64_t a = services.add_host(QStringLiteral("alpha"), QStringLiteral("ssh"), port);
    const std::int64_t b = services.add_host(QStringLiteral("beta"), QStringLiteral("ssh"), port);
    const QString beta_tab = open(b);
    const QString tab = open(a);
    // The active tab dropped on its own area: a second panel to its host, the tab stays.
    Q_EMIT page.drop_zone_overlay()->drop_requested(QStringLiteral("top"), tab, QString());
    SplitContainer* split = container(tab);
    ASSERT_NE(split, nullptr);
    // A drop at the top stacks the panels in a V splitter. Both labels are alpha, so this text
    // does not show which is the new one; the next drop does.
    EXPECT_EQ(tree_text(split->root_splitter()), QStringLiteral("H[V[alpha,alpha]]"));
    EXPECT_TRUE(page.session_ids().contains(tab));

    // Another tab dropped left of the second panel opens there and is closed.
    const QString second = split->panels().at(1)->panel_id();
    Q_EMIT page.drop_zone_overlay()->drop_requested(QStringLiteral("left"), beta_tab, second);
    // The panel at index 1 is the one added last, and it lies on top since it was dropped there.
    // Index order is thus not screen order: beta's H splitter replaces the first child of the V,
    // not the second.
    EXPECT_EQ(tree_text(split->root_splitter()), QStringLiteral("H[V[H[beta,alpha],alpha]]"));
    EXPECT_FALSE(page.session_ids().contains(beta_tab));
    EXPECT_FALSE(page.has_pending_split_position());
}

// Sends the overlay a drag step by step, first over an unsplit tab and then over a panel, and
// checks which edge and which panel it would report.
TEST_F(SplitPageTest, DropZonesFollowTheCursorOverPanels) {
    const std::int64_t a = services.add_host(QStringLiteral("alpha"), QStringLiteral("ssh"), port);
    const QString tab = open(a);
    QMimeData mime;
    mime.setData(ConnectionTabBar::TAB_MIME_TYPE, tab.toUtf8());
    QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page.terminal_stack(), &enter);
    DropZoneOverlay* overlay = page.drop_zone_overlay();
    ASSERT_TRUE(overlay->isVisible());
    // The overlay covers the whole stack, so positions in it are also positions in the tab area.
    EXPECT_EQ(overlay->geometry(), page.terminal_stack()->rect());
    // The drag system then enters the overlay, which now lies under the cursor.
    QDragEnterEvent enter_overlay(QPoint(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(overlay, &enter_overlay);
    EXPECT_TRUE(enter_overlay.isAccepted());

    // On an unsplit tab the whole area is the target.
    QDragMoveEvent near_top(QPoint(overlay->width() / 2, 5), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(overlay, &near_top);
    EXPECT_EQ(overlay->zone(), QStringLiteral("top"));
    // An empty panel id tells the page that the tab as a whole is the target, the same value the
    // other tests pass when they emit a drop by hand.
    EXPECT_TRUE(overlay->target_panel_id().isEmpty());
    QSignalSpy dropped(overlay, &DropZoneOverlay::drop_requested);
    QDropEvent drop(QPointF(5, overlay->height() / 2), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(overlay, &drop);
    ASSERT_EQ(dropped.count(), 1);
    // The last move was near the top, but the drop itself is 5 pixels from the left edge at half
    // height. The zone must be worked out from the drop's own position.
    EXPECT_EQ(dropped.at(0).at(0).toString(), QStringLiteral("left"));
    EXPECT_EQ(dropped.at(0).at(1).toString(), tab);
    EXPECT_FALSE(overlay->isVisible());
    SplitContainer* split = container(tab);
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(tree_text(split->root_splitter()), QStringLiteral("H[alpha,alpha]"));
    // Lets the layout give the new panels their sizes. Without that, the comparison of their x
    // positions below would work on old geometry. The positions are compared because the left drop
    // put the added panel, index 1, on the left.
    QCoreApplication::processEvents();

    // Over the right panel, near its bottom edge.
    SplitPanel* right =
        split->panels().at(0)->mapToGlobal(QPoint(0, 0)).x() > split->panels().at(1)->mapToGlobal(QPoint(0, 0)).x()
            ? split->panels().at(0)
            : split->panels().at(1);
    QApplication::sendEvent(page.terminal_stack(), &enter);
    QApplication::sendEvent(overlay, &enter_overlay);
    // Takes the point 4 pixels above the lower edge at the panel's middle and maps it through
    // global coordinates, since panel and overlay have no common origin.
    const QPoint inside = overlay->mapFromGlobal(right->mapToGlobal(QPoint(right->width() / 2, right->height() - 4)));
    QDragMoveEvent over_panel(inside, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(overlay, &over_panel);
    EXPECT_EQ(overlay->zone(), QStringLiteral("bottom"));
    EXPECT_EQ(overlay->target_panel_id(), right->panel_id());
    EXPECT_EQ(overlay->target_host_label(), QStringLiteral("alpha"));
    QDragLeaveEvent leave;
    QApplication::sendEvent(overlay, &leave);
    EXPECT_FALSE(overlay->isVisible());
    // The zone is optional: after a leave it is empty again, so an abandoned drag leaves no edge
    // selected.
    EXPECT_FALSE(overlay->zone().has_value());
}

// In a 100 by 100 area, the point (5, 50) is 5 from the left, 95 from the right and 50 from top
// and bottom, so left wins. The corner (0, 0) is at distance 0 from both left and top, and the
// fixed order gives left.
TEST(DropZoneNearestEdge, Table) {
    struct Case {
        int x, y;
        const char* zone;
    } cases[] = {{5, 50, "left"},
                 {95, 50, "right"},
                 {50, 3, "top"},
                 {50, 97, "bottom"},
                 // Ties go to the first of left, right, top, bottom.
                 {50, 50, "left"},
                 {100, 50, "right"},
                 {50, 0, "top"},
                 {0, 0, "left"}};
    for (const Case& c : cases)
        EXPECT_EQ(DropZoneOverlay::nearest_zone(c.x, c.y, 100, 100), c.zone) << c.x << "," << c.y;
}

// ---- against a real server

class SplitPageSshTest : public test::SshdSuite {
protected:
    void SetUp() override {
        SshdSuiteOver::SetUp();
        // A skip in the base class's SetUp merely returns from that function, so this one must
        // look at the flag itself before it touches the server.
        if (IsSkipped()) return;
        if (sshd->password().isEmpty()) GTEST_SKIP() << "password logins need the fixture run as root";
        // Both hosts use the same server and the same login. They differ in their ids, labels and
        // stored user passwords, which is how the tests tell them apart.
        const std::int64_t identity = services.identities->create_identity(
            QStringLiteral("test"), sshd->user(), QStringLiteral("password"), sshd->password());
        host_a = services.add_host(QStringLiteral("box"), QStringLiteral("ssh"), sshd->port(), identity);
        host_b = services.add_host(QStringLiteral("other"), QStringLiteral("ssh"), sshd->port(), identity);
        // Each host gets one password with its own name and text, so a menu or a screen shows at
        // once whose password was used.
        password_a = *services.user_passwords
                          ->add_user_password(host_a, QStringLiteral("rootA"), QStringLiteral("root"),
                                              QStringLiteral("secret-A"))
                          .id;
        password_b = *services.user_passwords
                          ->add_user_password(host_b, QStringLiteral("rootB"), QStringLiteral("root"),
                                              QStringLiteral("secret-B"))
                          .id;
        // Answers the page's close question in code, so closing a panel with a live connection
        // does not wait for a user.
        page.set_close_question([](QWidget*, const QString&) { return ConnectionsPage::CloseAnswer{true, false}; });
        page.resize(1000, 700);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    }

    // Opens a tab of the host and trusts the server's key on first use.
    QString open_connected(std::int64_t host) {
        page.open_connection(host);
        const QString tab = page.session_ids().last();
        // The condition is run again and again while events are processed, so it can also press
        // the accept button when a host key dialog turns up. It waits for the history record too,
        // because a test counts history rows later.
        const bool up = QTest::qWaitFor(
            [&] {
                if (!page.host_key_dialogs().isEmpty()) page.host_key_dialogs().first()->accept_button()->click();
                AbstractConnection* connection = page.connection(tab);
                return connection && connection->is_connected() && page.history_record(tab).has_value();
            },
            20000);
        // ASSERT macros need a function that returns void. The failure is recorded here instead,
        // and the tab id is returned even if the tab did not connect.
        if (!up) ADD_FAILURE() << "tab of host " << host << " did not connect";
        return tab;
    }

    // Splits the tab beside a panel of host B and waits until that panel is connected;
    // null, with the failure recorded, when it does not come up.
    SplitContainer* split_with_host_b(const QString& tab) {
        page.split_vertical();
        if (!page.split_picker()) {
            ADD_FAILURE() << "no split picker";
            return nullptr;
        }
        // The choice is made by emitting the picker's signal, not by keys. That bypasses the
        // picker's own closing, so it is hidden by hand first.
        page.split_picker()->hide();
        Q_EMIT page.split_picker()->host_picked(static_cast<int>(host_b), QStringLiteral("vertical"));
        auto* split = qobject_cast<SplitContainer*>(page.session_widget(tab));
        if (!split) {
            ADD_FAILURE() << "the tab did not split";
            return nullptr;
        }
        SplitPanel* added = split->panels().at(1);
        // The added panel starts without a live connection, so the pointer is tested before it is
        // asked whether it is connected.
        if (!QTest::qWaitFor([&] { return added->connection() && added->connection()->is_connected(); }, 20000)) {
            ADD_FAILURE() << "the added panel did not connect";
            return nullptr;
        }
        return split;
    }

    // Sends the command as if it had been typed and waits for text on the screen. The terminal
    // also shows the command itself, so the expected text should come from running it: "$((20+1))"
    // turns into 21 only in the shell. An empty expected text matches at once, which makes this a
    // plain send.
    static bool wait_shell(TerminalWidget* terminal, const QByteArray& command, const QString& expected) {
        Q_EMIT terminal->input_ready(command);
        return QTest::qWaitFor([&] { return screen_text(*terminal).contains(expected); }, 10000);
    }

    Services services;
    ConnectionsPage page{*services.hosts,        *services.store,      *services.identities,  *services.user_passwords,
                         *services.keychain,     services.pool,        *services.known_hosts, services.workers,
                         services.history.get(), services.config.get()};
    std::int64_t host_a = 0;
    std::int64_t host_b = 0;
    std::int64_t password_a = 0;
    std::int64_t password_b = 0;
};

// The tab's identity has to move to the second panel: connection, host, label, pool entry, monitor
// and password menu. What is left of the first connection must not disturb it.
TEST_F(SplitPageSshTest, ClosingTheFirstPanelHandsTheTabToTheSurvivor) {
    const QString tab = open_connected(host_a);
    ASSERT_TRUE(page.connection(tab) && page.connection(tab)->is_connected());
    page.split_vertical();
    ASSERT_NE(page.split_picker(), nullptr);
    page.split_picker()->hide();
    Q_EMIT page.split_picker()->host_picked(static_cast<int>(host_b), QStringLiteral("vertical"));
    auto* split = qobject_cast<SplitContainer*>(page.session_widget(tab));
    ASSERT_NE(split, nullptr);
    SplitPanel* first = split->panels().at(0);
    SplitPanel* added = split->panels().at(1);
    // A QPointer becomes null if the connection is deleted, so the wait below fails cleanly
    // instead of reading a dead object.
    QPointer<AbstractConnection> survivor = added->connection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return survivor && survivor->is_connected(); }, 20000));
    EXPECT_EQ(services.pool.count(), 2);
    TerminalWidget* survivor_terminal = added->terminal();
    ASSERT_TRUE(wait_shell(survivor_terminal, "echo ready-$((20+1))\n", QStringLiteral("ready-21")));

    // The click may delete this connection, so it is held by a QPointer and tested before its
    // signal is emitted again.
    QPointer<AbstractConnection> closed = first->connection();
    first->header()->close_button()->click();
    // The closed connection's late end must not reach the survivor.
    if (closed) Q_EMIT closed->disconnected();
    // The close has ended in the pool and the history (the checks below tell what did not),
    // and a late end has had its turn.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto rows = services.history->list_connections();
            return services.pool.count() == 1 && rows.size() == 1u && rows.at(0).disconnected_at.has_value();
        },
        10000))
        << "the closed pane left the pool and its history row was ended";
    ASSERT_TRUE(test::wait_past(std::chrono::milliseconds(100)));

    EXPECT_EQ(page.session_widget(tab), survivor_terminal);
    EXPECT_EQ(page.connection(tab), survivor.data());
    EXPECT_EQ(page.tab_host_id(tab), host_b);
    EXPECT_EQ(page.tab_bar()->tab_info(tab)->label, QStringLiteral("other"));
    // The survivor was registered under the tab id plus its panel id. It is now found under the
    // tab id alone, and the longer key is gone from the split's list.
    EXPECT_EQ(services.pool.connection(tab), survivor.data());
    EXPECT_EQ(services.pool.count(), 1);
    EXPECT_TRUE(page.split_registry_ids(tab).isEmpty());
    EXPECT_EQ(services.pool.connected_host_ids(), QSet<int>({static_cast<int>(host_b)}));
    EXPECT_TRUE(survivor_terminal->overlay_text().isEmpty()) << qPrintable(survivor_terminal->overlay_text());
    ASSERT_EQ(services.history->list_connections().size(), 1u);
    EXPECT_TRUE(services.history->list_connections().at(0).disconnected_at.has_value())
        << "the closed connection's row is closed";
    EXPECT_TRUE(page.has_monitor(tab)) << "the survivor feeds the status bar";

    // Another tab of host A refreshes A's passwords: the survivor keeps B's.
    const QString other_tab = open_connected(host_a);
    // The signal may open a modal dialog that runs its own event loop and does not return until it
    // is closed. The timer has to be started before that, so that it fires inside the loop and
    // closes the dialog.
    QTimer::singleShot(100, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    Q_EMIT qobject_cast<TerminalWidget*>(page.session_widget(other_tab))->manage_user_passwords_requested();
    EXPECT_EQ(menu_passwords(*survivor_terminal), QStringList{QStringLiteral("rootB (root)")});

    // A paste goes to the survivor's own connection, with its own host's password.
    ASSERT_TRUE(wait_shell(survivor_terminal, "stty -echo; read -r x; stty echo; echo \"[$x]\"\n", QString()));
    // The command before this returned without waiting, so the shell gets time to switch echo off
    // and reach its read. With echo off, "[secret-B]" can come only from the final echo, which
    // proves that the shell received the password.
    QTest::qWait(200);
    Q_EMIT survivor_terminal->paste_user_password_requested(static_cast<int>(password_b));
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen_text(*survivor_terminal).contains("[secret-B]"); }, 10000))
        << qPrintable(screen_text(*survivor_terminal));
    EXPECT_FALSE(screen_text(*survivor_terminal).contains("secret-A"));

    // The tab's Reconnect now rebuilds the survivor's host.
    Q_EMIT survivor_terminal->input_ready("exit\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return survivor_terminal->overlay_text() == "Disconnected"; }, 10000));
    EXPECT_FALSE(survivor_terminal->reconnect_button()->isHidden());
    survivor_terminal->reconnect_button()->click();
    // page.connection(tab) may be null or a new object while the reconnect runs, so it is fetched
    // afresh on each pass and tested first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.connection(tab) && page.connection(tab)->is_connected(); }, 20000));
    EXPECT_EQ(services.pool.connected_host_ids().contains(static_cast<int>(host_b)), true);
}

TEST_F(SplitPageSshTest, PanelsConnectBroadcastAndKeepPastesToThemselves) {
    const QString tab = open_connected(host_a);
    SplitContainer* split = split_with_host_b(tab);
    ASSERT_NE(split, nullptr);
    SplitPanel* a = split->panels().at(0);
    SplitPanel* b = split->panels().at(1);
    EXPECT_TRUE(b->terminal()->overlay_text().isEmpty());

    page.toggle_broadcast();
    // Typed in panel a alone, yet both screens must show 9. Each shell works the sum out itself,
    // so the text is no mere echo of the command.
    Q_EMIT a->terminal()->input_ready("echo both-$((3*3))\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen_text(*b->terminal()).contains("both-9"); }, 10000))
        << qPrintable(screen_text(*b->terminal()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen_text(*a->terminal()).contains("both-9"); }, 10000))
        << qPrintable(screen_text(*a->terminal()));
    // The result counts terminals, not tabs: one tab id with two panels gives 2.
    EXPECT_EQ(page.send_to_terminals(QStringLiteral("true"), {tab}), 2);

    // A pasted password reaches its own panel only, broadcast or not.
    ASSERT_TRUE(wait_shell(a->terminal(), "echo mark-a\n", QStringLiteral("mark-a")));
    Q_EMIT b->terminal()->paste_user_password_requested(static_cast<int>(password_b));
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen_text(*b->terminal()).contains("secret-B"); }, 10000));
    // That something does not appear can be checked only after it has had time to arrive, hence
    // the pause before looking at panel a.
    QTest::qWait(300);
    EXPECT_FALSE(screen_text(*a->terminal()).contains("secret-B"));

    // The added panel's connection ends: its own overlay, with a Reconnect of its own.
    page.toggle_broadcast();
    // Broadcast was switched off just before, since otherwise this "exit" would end the shell in
    // panel a as well.
    Q_EMIT b->terminal()->input_ready("exit\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return b->terminal()->overlay_text() == "Disconnected"; }, 10000));
    ASSERT_NE(b->terminal()->reconnect_button(), nullptr);
    EXPECT_FALSE(b->terminal()->reconnect_button()->isHidden());
    EXPECT_TRUE(a->terminal()->overlay_text().isEmpty());
    EXPECT_TRUE(page.connection(tab)->is_connected());

    // Enter on the panel reconnects it from the keyboard; only that panel reconnects.
    QPointer<AbstractConnection> ended = b->connection();
    AbstractConnection* own = page.connection(tab);
    QTest::keyClick(b->terminal(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return b->connection() && b->connection() != ended.data() && b->connection()->is_connected(); }, 20000))
        << qPrintable(b->terminal()->overlay_text());
    // The tab's own connection must be the very same object as before; a reconnect of the tab
    // would have replaced it.
    EXPECT_EQ(page.connection(tab), own);
    EXPECT_TRUE(wait_shell(b->terminal(), "echo again-$((4*4))\n", QStringLiteral("again-16")));
    // The new connection takes the place of the old one under the panel's single registry id, so
    // reconnecting adds no second entry.
    EXPECT_TRUE(page.split_registry_ids(tab).size() == 1);
    EXPECT_EQ(services.pool.connection(page.split_registry_ids(tab).value(0)), b->connection());
}

// The Reconnect key acts on the focused panel: a live one is left alone, a dead one reconnects
// and the tab's own panel keeps its connection.
TEST_F(SplitPageSshTest, TheReconnectKeyReconnectsTheFocusedDeadPanelOnly) {
    const test::ReconnectKey key(page);
    const QString tab = open_connected(host_a);
    SplitContainer* split = split_with_host_b(tab);
    ASSERT_NE(split, nullptr);
    // The split picker had the window's activation.
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    SplitPanel* a = split->panels().at(0);
    SplitPanel* b = split->panels().at(1);
    AbstractConnection* own = page.connection(tab);
    // The reconnected panel is recognised by a connection object other than this one. If the old
    // object has been deleted the pointer reads null, and the comparison still works.
    QPointer<AbstractConnection> ended = b->connection();

    Q_EMIT b->terminal()->input_ready("exit\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return b->terminal()->overlay_text() == "Disconnected"; }, 10000));
    // In the live panel the key reconnects nothing.
    a->terminal()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return a->terminal()->hasFocus(); }, 10000));
    test::ReconnectKey::press(a->terminal());
    // The dead panel is present in the same tab while the live one has the key, so this also shows
    // that the key does not look for some other panel to revive.
    EXPECT_EQ(page.connection(tab), own);
    EXPECT_EQ(b->connection(), ended.data());
    EXPECT_EQ(b->terminal()->overlay_text(), QStringLiteral("Disconnected"));

    b->terminal()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return b->terminal()->hasFocus(); }, 10000));
    test::ReconnectKey::press(b->terminal());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return b->connection() && b->connection() != ended.data() && b->connection()->is_connected(); }, 20000))
        << qPrintable(b->terminal()->overlay_text());
    EXPECT_EQ(page.connection(tab), own);
    EXPECT_TRUE(own->is_connected());
    EXPECT_TRUE(wait_shell(b->terminal(), "echo keyed-$((5*5))\n", QStringLiteral("keyed-25")));
}

TEST_F(SplitPageSshTest, ReconnectWhoseKeyCannotBeLoadedShowsWhyOnTheTabsPanel) {
    const QString tab = open_connected(host_a);
    SplitContainer* split = split_with_host_b(tab);
    ASSERT_NE(split, nullptr);
    SplitPanel* a = split->panels().at(0);
    SplitPanel* b = split->panels().at(1);

    // Host A's identity now names a key whose stored passphrase does not open it.
    const SSHKey key = services.keychain->generate_key(QStringLiteral("ecdsa"), 256, QStringLiteral("right"));
    // Writes the wrong passphrase directly into the row, encrypted like a real one. The stored
    // value can thus be decrypted, but it does not open the key that was generated with "right".
    services.db.execute("UPDATE ssh_keys SET encrypted_passphrase = ? WHERE id = ?",
                        {services.store->encrypt_password(QStringLiteral("wrong")), *key.id});
    const Identity identity = *services.identities->get_identity(*services.hosts->get_host(host_a)->ssh_identity_id);
    // Host B uses the same identity, but its connection is already logged in, so the change is
    // felt only by the next login, which is panel a's reconnect.
    services.identities->update_identity(*identity.id, identity.label, identity.username, QStringLiteral("key"),
                                         std::nullopt, *key.id);

    Q_EMIT a->terminal()->input_ready("exit\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return a->terminal()->overlay_text() == "Disconnected"; }, 10000));
    a->terminal()->reconnect_button()->click();
    // The key fails to load before any connection is started, so the attempt is over when click()
    // returns and nothing has to be waited for.
    EXPECT_FALSE(page.is_reconnecting(tab));
    // Only the start of the message is compared; the reason that follows the colon is left open.
    EXPECT_TRUE(a->terminal()->overlay_text().startsWith(QStringLiteral("Connection to 127.0.0.1 failed: ")))
        << qPrintable(a->terminal()->overlay_text());
    EXPECT_FALSE(a->terminal()->reconnect_button()->isHidden()) << "the user can try again after fixing the key";
    EXPECT_TRUE(b->terminal()->overlay_text().isEmpty());
    EXPECT_TRUE(b->connection()->is_connected());
}

// The remote terminal must be created with the panel's current rows and columns, not with those of
// the connection that ended.
TEST_F(SplitPageSshTest, APanelsReconnectStartsTheRemoteTerminalAtThePanelsGrid) {
    // Without the tab bar the status bar never shows, so no resize hides a wrong start.
    page.set_tab_bar_visible(false);
    const QString tab = open_connected(host_a);
    SplitContainer* split = split_with_host_b(tab);
    ASSERT_NE(split, nullptr);
    TerminalWidget* terminal = split->panels().at(0)->terminal();
    Q_EMIT terminal->input_ready("exit\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminal->overlay_text() == "Disconnected"; }, 10000));
    // A new grid while the panel's connection is down, once the terminal has reported it.
    QSignalSpy sized(terminal, &TerminalWidget::size_changed);
    // The spy is set up before the resize, so the report cannot be missed. With the connection
    // down, nothing can pass the new size to the server at this point.
    page.resize(page.width() + 41, page.height() + 23);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sized.count() > 0; }, 10000));
    terminal->reconnect_button()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.connection(tab) && page.connection(tab)->is_connected(); }, 20000));
    // "stty size" prints rows, a space and columns. For 24 rows and 80 columns the text is "S=24
    // 80=", and the closing "=" keeps 80 from matching the start of a longer number.
    const QString expected = QStringLiteral("S=%1 %2=").arg(terminal->rows()).arg(terminal->columns());
    EXPECT_TRUE(wait_shell(terminal, "echo S=$(stty size)=\n", expected)) << qPrintable(screen_text(*terminal));
}

TEST_F(SplitPageSshTest, EveryBlankPanelOfADetachedSplitIsAskedToRedraw) {
    const QString tab = open_connected(host_a);
    SplitContainer* split = split_with_host_b(tab);
    ASSERT_NE(split, nullptr);
    // cat prints what reaches each remote terminal; the tty echoes a form feed as "^L".
    for (SplitPanel* panel : split->panels()) {
        // The quotes in "rea''dy" vanish when the shell runs the command, so "ready" cannot be
        // found in the echoed command line.
        ASSERT_TRUE(wait_shell(panel->terminal(), "stty echo echoctl; echo rea''dy; cat\n", QStringLiteral("ready")));
    }
    // Lets cat start and the last output arrive, because text drawn after the clearing below would
    // leave the panel no longer blank.
    QTest::qWait(100);
    for (SplitPanel* panel : split->panels()) {
        // Feeds the clear-screen and cursor-home sequences to the widget alone. The remote side
        // does not know that its output is gone, so the panel stays blank until it is asked to
        // redraw.
        panel->terminal()->feed("\x1b[2J\x1b[H");
        ASSERT_TRUE(ConnectionsPage::terminal_needs_redraw(panel->terminal()));
    }
    Q_EMIT page.tab_bar()->tab_detach_requested(tab);
    ASSERT_NE(page.detached_window(tab), nullptr);
    for (SplitPanel* panel : split->panels()) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return screen_text(*panel->terminal()).contains("^L"); }, 10000))
            << qPrintable(screen_text(*panel->terminal()));
        // Ctrl-D ends the cat that was started in this panel.
        Q_EMIT panel->terminal()->input_ready("\x04");
    }
}

TEST_F(SplitPageSshTest, BroadcastToAStalledLinkDoesNotWaitForIt) {
    SSHConnection::Parameters parameters;
    parameters.hostname = sshd->host();
    parameters.port = sshd->port();
    parameters.username = sshd->user();
    parameters.password = sshd->password();
    // This connection is made without the page, so no dialog can answer the host key question; the
    // callback accepts the key directly.
    parameters.host_key_callback =
        HostKeyVerifyCallback([](const QString&, int, const QString&, const QString&) { return true; });
    SSHConnection stalled(std::move(parameters), services.workers);
    bool up = false;
    // The lambda is a coroutine that uses its captures after it has been suspended. It is
    // therefore kept in a named variable that outlives the task and not called as a temporary.
    auto run = [&]() -> QCoro::Task<> {
        co_await stalled.connect();
        up = true;
    };
    auto task = run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return up; }, 20000));
    // The remote shell stops reading: its terminal, then the channel window, fill up.
    stalled.send("sleep 60\n");
    // The source panel has no connection, so what is typed in it can go to the stalled panel
    // alone. The container is declared after the connection and is destroyed before it.
    SplitContainer split(new TerminalWidget, nullptr, std::nullopt, QStringLiteral("source"));
    split.split(Qt::Horizontal, new TerminalWidget, &stalled, 1, QStringLiteral("stalled"));
    split.set_broadcast(true);
    const QByteArray chunk(256 * 1024, 'x');
    // 24 chunks of 256 KiB make 6 MiB. If sending waited for the remote side to read, this loop
    // would block the GUI thread and the next line would not be reached in time.
    for (int i = 0; i < 24; ++i) Q_EMIT split.panels().first()->terminal()->input_ready(chunk);
    EXPECT_TRUE(stalled.is_connected()) << "6 MiB queued to a link that takes none, and the GUI thread went on";
    split.set_broadcast(false);
    stalled.close();
}

}  // namespace
