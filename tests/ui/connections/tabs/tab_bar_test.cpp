/*
 * Tests for the bar that holds the session tabs: selecting, closing, reordering by drag,
 * detaching, the small buttons and scrolling. Mouse, drag and wheel input is built as Qt events
 * and sent straight to the widgets, and a runner function takes the place of the platform's drag
 * loop and returns how the drag ended. The bar reports closing and detaching as requests through
 * signals, which the tests count with spies. Two orders matter throughout: the one shown on the
 * bar, which drags change, and the one in which tabs were added, which decides the next selection
 * when the active tab is removed.
 */
#include "ui/connections/tabs/tab_bar.h"
#include "base/constants.h"
#include "ui/connections/tabs/connection_tab_button.h"
#include "ui/connections/tabs/tab_bar_icon_button.h"

#include <QtTest/qtestspontaneevent.h>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

// Builds the expected id lists from plain literals, to compare with ordered_tab_ids().
QStringList ids(std::initializer_list<const char*> names) {
    QStringList list;
    for (const char* name : names) list.append(QString::fromLatin1(name));
    return list;
}

void send_mouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button, QPoint pos) {
    // buttons() lists what is held down after the event, so a release has none, while a move still
    // carries the pressed button, which is what makes it a drag.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    // sendEvent() returns after the widget has handled the event, so a test can check the result
    // on the next line.
    QApplication::sendEvent(widget, &event);
}

// A bar with the tabs A, B and C. Each added tab becomes the active one, so every test starts with
// C selected.
class TabBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        bar.resize(900, 40);
        for (const char* id : {"A", "B", "C"}) bar.add_tab(QString::fromLatin1(id), QStringLiteral("host ") + id);
        bar.show();
        // Lets the layout run; before that the tabs have no final widths or positions, and the
        // points computed by at() would be wrong.
        QApplication::processEvents();
    }

    ConnectionTabButton* tab(const char* id) const { return bar.tab_button(QString::fromLatin1(id)); }

    // A point in bar coordinates at a fraction of a tab's width.
    QPoint at(const char* id, double fraction) const {
        ConnectionTabButton* button = tab(id);
        // A fraction below 0.5 lies in the tab's left half and one above it in the right half. On
        // a tab 120 wide, 0.25 gives x 30 within the tab, which is then mapped to the bar.
        return button->mapTo(&bar, QPoint(static_cast<int>(button->width() * fraction), 20));
    }

    // Delivers a whole drag of `payload` over the bar ending at `pos`; true when accepted.
    bool drop_payload(const QByteArray& payload, QPoint pos, const QString& mime = ConnectionTabBar::TAB_MIME_TYPE) {
        QMimeData data;
        data.setData(mime, payload);
        // A drop is preceded by an enter and a move, as in a real drag, so the bar goes through
        // the same steps as with the platform.
        QDragEnterEvent enter(pos, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&bar, &enter);
        QDragMoveEvent move(pos, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&bar, &move);
        QDropEvent drop(QPointF(pos), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&bar, &drop);
        return drop.isAccepted();
    }

    // Drags a tab with the mouse; `runner` stands in for the platform's drag loop.
    void drag_tab(const char* id, ConnectionTabBar::DragRunner runner) {
        // The runner is set before the press, because the drag starts and ends inside the move
        // event below.
        bar.set_drag_runner(std::move(runner));
        ConnectionTabButton* button = tab(id);
        send_mouse(button, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(30, 20));
        // Moves two pixels more than Qt's drag distance, so this one event is enough to start the
        // drag.
        send_mouse(button, QEvent::MouseMove, Qt::LeftButton, QPoint(30 + QApplication::startDragDistance() + 2, 20));
        // The runner may have led to the tab's removal, so the button is looked up again before it
        // gets the release.
        if (bar.tab_button(QString::fromLatin1(id)))
            send_mouse(button, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(40, 20));
    }

    ConnectionTabBar bar;
};

TEST_F(TabBarTest, AddingSelectsEachNewTabInTurn) {
    // The fixture's bar has its tabs already, so a new one is needed for the spy to see the
    // selections made by adding.
    ConnectionTabBar fresh;
    QSignalSpy selected(&fresh, &ConnectionTabBar::tab_selected);
    for (const char* id : {"A", "B", "C"}) fresh.add_tab(QString::fromLatin1(id), QStringLiteral("x"));
    ASSERT_EQ(selected.count(), 3);
    EXPECT_EQ(selected.at(2).at(0).toString(), QStringLiteral("C"));
    EXPECT_EQ(fresh.active_tab(), QStringLiteral("C"));
    EXPECT_EQ(fresh.ordered_tab_ids(), ids({"A", "B", "C"}));
    EXPECT_EQ(fresh.tab_count(), 3);
}

// One drag: which tab is taken, over which tab and how far along it is dropped, and the order that
// must result.
struct ReorderCase {
    const char* dragged;
    const char* target;
    double fraction;  // of the target tab's width
    QStringList expected;
};

TEST_F(TabBarTest, MouseDragReordersWhereTheIndicatorStood) {
    // Left half means before the target, right half after it. With A dropped on the left half of C
    // the gap is the one between B and C, and once A is taken out of its old place the order is B,
    // A, C.
    const std::vector<ReorderCase> cases = {
        {"A", "A", 0.75, ids({"A", "B", "C"})},  // its own right half
        {"A", "C", 0.25, ids({"B", "A", "C"})},  // left half of C
        {"A", "C", 0.75, ids({"B", "C", "A"})},  // past the middle of C
        {"B", "A", 0.25, ids({"B", "A", "C"})},  // left half of A
        {"C", "B", 0.10, ids({"A", "C", "B"})},
    };
    for (const ReorderCase& c : cases) {
        // Each case gets a new bar, so one reorder does not change the starting order of the next.
        ConnectionTabBar local;
        local.resize(900, 40);
        for (const char* id : {"A", "B", "C"}) local.add_tab(QString::fromLatin1(id), QStringLiteral("x"));
        local.show();
        QApplication::processEvents();
        ConnectionTabButton* target = local.tab_button(QString::fromLatin1(c.target));
        // Computed before the drag starts, while the tabs still stand in their first order.
        const QPoint pos = target->mapTo(&local, QPoint(static_cast<int>(target->width() * c.fraction), 20));
        QByteArray seen_payload;
        bool indicator_shown = false;
        // Plays the platform's part with the data the bar itself put into the drag, so what the
        // bar writes and what it accepts are tested together.
        local.set_drag_runner([&](QDrag& drag) {
            seen_payload = drag.mimeData()->data(ConnectionTabBar::TAB_MIME_TYPE);
            QDragEnterEvent enter(pos, Qt::MoveAction, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&local, &enter);
            QDragMoveEvent move(pos, Qt::MoveAction, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&local, &move);
            // Read between the move and the drop, because the drop hides the indicator and resets
            // the index.
            indicator_shown = local.drop_indicator()->isVisible() && local.drop_index() >= 0;
            QDropEvent drop(QPointF(pos), Qt::MoveAction, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&local, &drop);
            // An accepted drop is reported as a move, so the bar must not take the drag for one
            // that ended nowhere and ask for a detach.
            return ConnectionTabBar::DragOutcome{drop.isAccepted() ? Qt::MoveAction : Qt::IgnoreAction,
                                                 local.mapToGlobal(pos)};
        });
        QSignalSpy selected(&local, &ConnectionTabBar::tab_selected);
        QSignalSpy detach(&local, &ConnectionTabBar::tab_detach_requested);
        ConnectionTabButton* dragged = local.tab_button(QString::fromLatin1(c.dragged));
        send_mouse(dragged, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(30, 20));
        // Moves by exactly the drag distance: that much already counts as a drag, not as a click.
        send_mouse(dragged, QEvent::MouseMove, Qt::LeftButton, QPoint(30 + QApplication::startDragDistance(), 20));
        send_mouse(dragged, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(30, 20));
        EXPECT_EQ(seen_payload, QByteArray(c.dragged)) << c.dragged << " onto " << c.target;
        EXPECT_TRUE(indicator_shown);
        EXPECT_EQ(local.ordered_tab_ids(), c.expected) << c.dragged << " onto " << c.target << " at " << c.fraction;
        EXPECT_FALSE(local.drop_indicator()->isVisible());
        // -1 means that no drop position is set.
        EXPECT_EQ(local.drop_index(), -1);
        // The drop selects the dragged tab once; the release after a drag is no click.
        ASSERT_EQ(selected.count(), 1);
        EXPECT_EQ(selected.at(0).at(0).toString(), QString::fromLatin1(c.dragged));
        EXPECT_EQ(detach.count(), 0);
    }
}

TEST_F(TabBarTest, RemovingTheActiveTabSelectsTheEarliestAddedNotTheNeighbour) {
    // The drop also selects A. The bar now shows B, C, A, while the tabs were added as A, B, C.
    ASSERT_TRUE(drop_payload("A", at("C", 0.75)));
    ASSERT_EQ(bar.ordered_tab_ids(), ids({"B", "C", "A"}));
    ASSERT_EQ(bar.active_tab(), QStringLiteral("A"));
    QSignalSpy selected(&bar, &ConnectionTabBar::tab_selected);
    bar.remove_tab(QStringLiteral("A"));
    ASSERT_EQ(selected.count(), 1);
    // C stood next to A, but B is the earliest added of those left, so B is selected.
    EXPECT_EQ(selected.at(0).at(0).toString(), QStringLiteral("B"));
    EXPECT_EQ(bar.active_tab(), QStringLiteral("B"));
    EXPECT_FALSE(bar.tab_info(QStringLiteral("A")).has_value());
}

// Only the removal of the active tab can move the selection, and only while another tab is left to
// take it. An unknown id is ignored.
TEST_F(TabBarTest, RemovingInactiveOrLastTabsEmitsNothing) {
    QSignalSpy selected(&bar, &ConnectionTabBar::tab_selected);
    bar.remove_tab(QStringLiteral("A"));
    bar.remove_tab(QStringLiteral("nope"));
    EXPECT_EQ(selected.count(), 0);
    EXPECT_EQ(bar.active_tab(), QStringLiteral("C"));
    bar.remove_tab(QStringLiteral("B"));
    EXPECT_EQ(selected.count(), 0);
    bar.remove_tab(QStringLiteral("C"));
    EXPECT_EQ(selected.count(), 0);
    // With no tabs the active tab is an empty optional, and no signal announces it.
    EXPECT_FALSE(bar.active_tab().has_value());
    EXPECT_EQ(bar.tab_count(), 0);
}

TEST_F(TabBarTest, UnacceptedDragFarFromTheBarAsksForDetach) {
    // Where the mouse was released, what the drop target did with the drag, and whether a detach
    // is expected.
    struct Case {
        int y_below_bottom;  // negative: above the top by that much
        Qt::DropAction action;
        bool detaches;
    };
    // The limit lies between 40 and 60 pixels from the bar, above as well as below it. Distance
    // alone is not enough: in the last case the release is 60 pixels away, but a target took the
    // drag, so nothing is detached.
    const std::vector<Case> cases = {
        {60, Qt::IgnoreAction, true},   {40, Qt::IgnoreAction, false}, {-60, Qt::IgnoreAction, true},
        {-40, Qt::IgnoreAction, false}, {60, Qt::MoveAction, false},  // taken by a drop zone
    };
    for (const Case& c : cases) {
        QSignalSpy detach(&bar, &ConnectionTabBar::tab_detach_requested);
        QSignalSpy selected(&bar, &ConnectionTabBar::tab_selected);
        // Turns the distance into a y within the bar. For a bar 40 high, 60 below the bottom is y
        // 100, while 60 above the top is simply y -60.
        const int y = c.y_below_bottom >= 0 ? bar.height() + c.y_below_bottom : c.y_below_bottom;
        // Returns at once without sending any drop, as if the tab had been released outside the
        // bar.
        drag_tab("B", [&](QDrag&) { return ConnectionTabBar::DragOutcome{c.action, bar.mapToGlobal(QPoint(100, y))}; });
        ASSERT_EQ(detach.count(), c.detaches ? 1 : 0) << c.y_below_bottom;
        if (c.detaches) {
            EXPECT_EQ(detach.at(0).at(0).toString(), QStringLiteral("B"));
        }
        EXPECT_EQ(selected.count(), 0) << "a drag never selects by itself";
        EXPECT_EQ(bar.active_tab(), QStringLiteral("C"));
    }
}

TEST_F(TabBarTest, ButtonsOfTheMouseOnATab) {
    QSignalSpy selected(&bar, &ConnectionTabBar::tab_selected);
    QSignalSpy close(&bar, &ConnectionTabBar::tab_close_requested);
    bool dragged = false;
    // Only notes that a drag was started, so a click taken for a drag would show up.
    bar.set_drag_runner([&](QDrag&) {
        dragged = true;
        return ConnectionTabBar::DragOutcome{};
    });

    // A press and release without moving the drag distance is a click.
    send_mouse(tab("A"), QEvent::MouseButtonPress, Qt::LeftButton, QPoint(30, 20));
    // One pixel is less than the drag distance, so the press stays a click and selects on release.
    send_mouse(tab("A"), QEvent::MouseMove, Qt::LeftButton, QPoint(31, 20));
    EXPECT_EQ(selected.count(), 0) << "nothing is selected on the press";
    send_mouse(tab("A"), QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(31, 20));
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(bar.active_tab(), QStringLiteral("A"));
    EXPECT_FALSE(dragged);

    // The middle button asks for the close on the press. The bar only emits the request and leaves
    // the removal to its listener.
    send_mouse(tab("B"), QEvent::MouseButtonPress, Qt::MiddleButton, QPoint(30, 20));
    ASSERT_EQ(close.count(), 1);
    EXPECT_EQ(close.at(0).at(0).toString(), QStringLiteral("B"));

    // The right button on a tab neither selects nor closes it.
    send_mouse(tab("C"), QEvent::MouseButtonPress, Qt::RightButton, QPoint(30, 20));
    send_mouse(tab("C"), QEvent::MouseButtonRelease, Qt::RightButton, QPoint(30, 20));
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(close.count(), 1);

    // The small buttons of the active tab.
    QTest::mouseClick(tab("A")->close_button(), Qt::LeftButton);
    ASSERT_EQ(close.count(), 2);
    EXPECT_EQ(close.at(1).at(0).toString(), QStringLiteral("A"));
    EXPECT_EQ(selected.count(), 1);
}

// Selecting the active tab is not filtered out, so listeners of tab_selected must cope with the
// same id twice in a row.
TEST_F(TabBarTest, SelectingTheActiveTabEmitsAgain) {
    QSignalSpy selected(&bar, &ConnectionTabBar::tab_selected);
    bar.select_tab(QStringLiteral("C"));
    bar.select_tab(QStringLiteral("C"));
    EXPECT_EQ(selected.count(), 2);
}

TEST_F(TabBarTest, FullscreenButtonSelectsItsTabThenAsks) {
    // Both signals write to one list, since two separate spies could not show which came first.
    QStringList order;
    QObject::connect(&bar, &ConnectionTabBar::tab_selected,
                     [&](const QString& id) { order << QStringLiteral("select ") + id; });
    QObject::connect(&bar, &ConnectionTabBar::fullscreen_requested, [&] { order << QStringLiteral("fullscreen"); });
    // A is not active, so its button is hidden, but click() works on a hidden button too.
    tab("A")->fullscreen_button()->click();
    EXPECT_EQ(order, QStringList({QStringLiteral("select A"), QStringLiteral("fullscreen")}));
}

TEST_F(TabBarTest, SmallButtonsShowOnlyOnTheActiveOrHoveredTab) {
    // The offscreen cursor may rest over the first tab: start from no hover.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(tab("A"), &leave);
    EXPECT_TRUE(tab("C")->close_button()->isVisible());
    EXPECT_TRUE(tab("C")->fullscreen_button()->isVisible());
    EXPECT_FALSE(tab("A")->close_button()->isVisible());
    // Hover is simulated with enter and leave events, so the test does not depend on where the
    // real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(tab("A"), &enter);
    EXPECT_TRUE(tab("A")->close_button()->isVisible());
    QApplication::sendEvent(tab("A"), &leave);
    EXPECT_FALSE(tab("A")->close_button()->isVisible());
    // Made inactive while under the mouse: hidden all the same.
    QApplication::sendEvent(tab("C"), &enter);
    // C gets no leave event here, so the change of selection alone has to hide its buttons.
    bar.select_tab(QStringLiteral("B"));
    EXPECT_FALSE(tab("C")->close_button()->isVisible());
}

TEST_F(TabBarTest, DropsThatNameNoTabOfThisBarChangeNothing) {
    QSignalSpy selected(&bar, &ConnectionTabBar::tab_selected);
    // An id that this bar does not hold, such as a tab of another bar.
    EXPECT_FALSE(drop_payload("Z", at("A", 0.1)));
    // These two bytes are not valid UTF-8, so they cannot be read as an id. The length is passed
    // explicitly.
    EXPECT_FALSE(drop_payload(QByteArray("\xff\xfe", 2), at("A", 0.1)));
    // The payload names a real tab, but under another MIME type, so it is not taken for a tab.
    EXPECT_FALSE(drop_payload("A", at("C", 0.9), QStringLiteral("text/plain")));
    EXPECT_EQ(bar.ordered_tab_ids(), ids({"A", "B", "C"}));
    EXPECT_EQ(selected.count(), 0);
    EXPECT_FALSE(bar.drop_indicator()->isVisible());
}

// A drag that leaves without a drop must clear what the move set up, or the indicator would stay
// on the bar.
TEST_F(TabBarTest, DragLeaveHidesTheIndicator) {
    QMimeData data;
    data.setData(ConnectionTabBar::TAB_MIME_TYPE, "A");
    QDragEnterEvent enter(at("B", 0.2), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&bar, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDragMoveEvent move(at("B", 0.2), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&bar, &move);
    // The index counts the places between tabs: 0 is before A and 1 is between A and B. The left
    // part of B gives 1, and the indicator stands at B's left edge.
    EXPECT_EQ(bar.drop_index(), 1);
    EXPECT_TRUE(bar.drop_indicator()->isVisible());
    EXPECT_EQ(bar.drop_indicator()->x(), tab("B")->x());
    QDragLeaveEvent leave;
    QApplication::sendEvent(&bar, &leave);
    EXPECT_FALSE(bar.drop_indicator()->isVisible());
    EXPECT_EQ(bar.drop_index(), -1);
}

// The page and the user both change this button, but only the user's click emits a signal. If the
// setter emitted too, the page would be told of its own change.
TEST(TabBar, BroadcastCheckedFromThePageEmitsNothingAndLightsTheButton) {
    ConnectionTabBar bar;
    QSignalSpy toggled(&bar, &ConnectionTabBar::broadcast_toggled);
    EXPECT_TRUE(bar.broadcast_button()->isHidden());
    bar.set_broadcast_button_visible(true);
    bar.set_broadcast_button_checked(true);
    EXPECT_EQ(toggled.count(), 0);
    EXPECT_TRUE(bar.broadcast_button()->isChecked());
    // The look is a state apart from checked: the setter changes both, while a click changes only
    // the checked state.
    EXPECT_TRUE(bar.broadcast_button()->active_look());
    bar.show();
    // Draws the button into an image, so the colour really painted is checked and not just a flag.
    // The pixel lies near the upper edge.
    const QImage lit = bar.broadcast_button()->grab().toImage();
    EXPECT_EQ(lit.pixelColor(16, 3), QColor(Colors::WARNING));

    bar.broadcast_button()->click();
    // The button was checked, so the click turns it off and the signal carries false.
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_FALSE(toggled.at(0).at(0).toBool());
    EXPECT_TRUE(bar.broadcast_button()->active_look()) << "the look waits for the page";
    // Only the page's reply takes the lit look away.
    bar.set_broadcast_button_active(false);
    EXPECT_FALSE(bar.broadcast_button()->active_look());
}

TEST(TabBar, TabShowsWhatItWasGiven) {
    // The first tab has every option set, with false for the full screen button; the second has a
    // null colour, which must count as no colour.
    ConnectionTabBar bar;
    bar.add_tab(QStringLiteral("s1"), QStringLiteral("files"), QStringLiteral("sftp"), QStringLiteral("#ff0000"),
                false);
    bar.add_tab(QStringLiteral("s2"), QStringLiteral("plain"), QStringLiteral("SSH"), QString());
    const std::optional<TabInfo> info = bar.tab_info(QStringLiteral("s1"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->label, QStringLiteral("files"));
    EXPECT_EQ(info->protocol, QStringLiteral("sftp"));
    EXPECT_EQ(info->color, QStringLiteral("#ff0000"));
    // The badge shows capitals, while the stored protocol keeps the spelling it was given.
    EXPECT_EQ(bar.tab_button(QStringLiteral("s1"))->badge()->text(), QStringLiteral("SFTP"));
    EXPECT_NE(bar.tab_button(QStringLiteral("s1"))->color_bar(), nullptr);
    EXPECT_EQ(bar.tab_button(QStringLiteral("s1"))->fullscreen_button(), nullptr);
    bar.select_tab(QStringLiteral("s1"));
    // Without the full screen button the close button is the only one in the tab.
    EXPECT_EQ(bar.tab_button(QStringLiteral("s1"))->findChildren<QPushButton*>().size(), 1);
    EXPECT_EQ(bar.tab_button(QStringLiteral("s2"))->color_bar(), nullptr);
    EXPECT_FALSE(bar.tab_info(QStringLiteral("s2"))->color.has_value());
    EXPECT_FALSE(bar.tab_info(QStringLiteral("missing")).has_value());
}

TEST(TabBar, ALongLabelIsElidedWithTheWholeLabelInItsToolTip) {
    ConnectionTabBar bar;
    const QString long_label = QStringLiteral("production-database-replica-%1.eu-west.internal.example.com").arg(7);
    bar.add_tab(QStringLiteral("long"), long_label);
    bar.add_tab(QStringLiteral("short"), QStringLiteral("web"));
    ConnectionTabButton* tab = bar.tab_button(QStringLiteral("long"));
    const QFontMetrics metrics = tab->label_widget()->fontMetrics();
    // Label widths depend on the machine's font, so this first makes sure that the label is too
    // wide and the checks below mean something.
    ASSERT_GT(metrics.horizontalAdvance(long_label), ConnectionTabButton::kMaxLabelWidth) << "the label must be long";
    EXPECT_NE(tab->label_widget()->text(), long_label);
    // 0x2026 is the ellipsis character; the width check after this one includes it.
    EXPECT_TRUE(tab->label_widget()->text().endsWith(QChar(0x2026))) << qPrintable(tab->label_widget()->text());
    EXPECT_LE(metrics.horizontalAdvance(tab->label_widget()->text()), ConnectionTabButton::kMaxLabelWidth);
    EXPECT_EQ(tab->label_widget()->toolTip(), long_label);
    EXPECT_EQ(bar.tab_info(QStringLiteral("long"))->label, long_label) << "the tab keeps its whole label";
    EXPECT_EQ(bar.tab_button(QStringLiteral("short"))->label_widget()->text(), QStringLiteral("web"));
    // A label that fits is shown whole and needs no tool tip.
    EXPECT_TRUE(bar.tab_button(QStringLiteral("short"))->label_widget()->toolTip().isEmpty());
    // A new label is elided the same way.
    bar.set_tab_label(QStringLiteral("short"), long_label);
    // Setting a label later must give the same shortened text as adding the tab with it, so both
    // paths have to apply the same limit.
    EXPECT_EQ(bar.tab_button(QStringLiteral("short"))->label_widget()->text(), tab->label_widget()->text());
}

// Like closing a tab, opening and splitting are only asked for here; the bar itself adds nothing.
TEST(TabBar, IconButtonsEmitTheirRequests) {
    ConnectionTabBar bar;
    QSignalSpy new_tab(&bar, &ConnectionTabBar::new_tab_requested);
    QSignalSpy split(&bar, &ConnectionTabBar::split_requested);
    bar.new_tab_button()->click();
    bar.split_button()->click();
    EXPECT_EQ(new_tab.count(), 1);
    EXPECT_EQ(split.count(), 1);
    EXPECT_EQ(bar.split_button()->toolTip(), QStringLiteral("Split panel (Ctrl+\\)"));
}

// True once the whole of the tab lies inside the strip's visible part.
bool wholly_in_view(const ConnectionTabBar& bar, const QString& id) {
    const ConnectionTabButton* tab = bar.tab_button(id);
    QWidget* viewport = bar.scroll_area()->viewport();
    // The tab's rectangle as seen from the viewport. Its x is negative once the strip has scrolled
    // past it, so a tab that is cut off on either side is not contained.
    const QRect in_viewport(tab->mapTo(viewport, QPoint(0, 0)), tab->size());
    // The width check keeps a tab that has not been laid out yet from passing as visible.
    return tab->isVisible() && tab->width() > 0 && viewport->rect().contains(in_viewport);
}

// A wheel turn over `widget` as the platform delivers it: spontaneous, so it travels up to the
// parents when the widget itself ignores it.
void wheel(QWidget* widget, QPoint angle) {
    const QPointF pos(10, 20);
    // The pixel delta is left empty, so only the angle counts, as with an ordinary mouse wheel. An
    // angle of 120 is one notch.
    QWheelEvent event(pos, widget->mapToGlobal(pos), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    // sendEvent would clear the mark; notify keeps it, as QTest does for its own input.
    qApp->notify(widget, &event);
}

TEST(TabBarOverflow, TheStripFollowsTheActiveTabAndScrollsWithTheWheel) {
    ConnectionTabBar bar;
    bar.resize(500, 40);
    bar.show();
    // Each new tab is the active one and must come into view, the last of twelve too.
    for (int i = 0; i < 12; ++i) {
        const QString id = QStringLiteral("t%1").arg(i);
        bar.add_tab(id, QStringLiteral("host %1").arg(i));
        // The strip can scroll to a new tab only after the layout has given it room, which happens
        // in the event loop, hence the wait.
        ASSERT_TRUE(QTest::qWaitFor([&] { return wholly_in_view(bar, id); }, 10000)) << qPrintable(id);
    }
    QScrollBar* strip = bar.scroll_area()->horizontalScrollBar();
    ASSERT_GT(strip->maximum(), 0) << "twelve tabs overflow 500 px";
    // The last tab is in view, so the first must have been pushed out on the left.
    EXPECT_FALSE(wholly_in_view(bar, QStringLiteral("t0")));

    // The wheel, over a tab, moves the strip back to the first tab, in either direction of the wheel.
    struct WheelCase {
        const char* name;
        QPoint towards_start;
    };
    for (const WheelCase& c : {WheelCase{"vertical wheel", QPoint(0, 120)}, WheelCase{"sideways", QPoint(120, 0)}}) {
        SCOPED_TRACE(c.name);
        // Each pass starts from the far end, since the pass before left the strip near its
        // beginning.
        bar.select_tab(QStringLiteral("t11"));
        ASSERT_TRUE(wholly_in_view(bar, QStringLiteral("t11")));
        ASSERT_GT(strip->value(), 0);
        const int before = strip->value();
        wheel(bar.tab_button(QStringLiteral("t10")), c.towards_start);
        EXPECT_LT(strip->value(), before);
        // Repeats until the strip reaches its start. The limit of 100 turns ends the loop if the
        // strip stops moving, and the check after it then fails.
        for (int i = 0; i < 100 && strip->value() > 0; ++i)
            wheel(bar.tab_button(QStringLiteral("t5")), c.towards_start);
        EXPECT_EQ(strip->value(), 0);
        EXPECT_TRUE(wholly_in_view(bar, QStringLiteral("t0")));
        // A relayout, such as the hover of a tab, leaves where the wheel put the strip.
        bar.set_tab_label(QStringLiteral("t3"), QStringLiteral("a longer name for host 3"));
        // Carries out the relayout caused by the longer label. The active tab t11 is out of view
        // here, and the layout must not pull the strip back to it.
        QApplication::processEvents();
        EXPECT_EQ(strip->value(), 0);
        wheel(bar.tab_button(QStringLiteral("t0")), -c.towards_start);
        EXPECT_GT(strip->value(), 0) << "the other way scrolls back";
    }

    // Selecting a tab, as Ctrl+Tab does, brings it into view again.
    bar.select_tab(QStringLiteral("t11"));
    // Tabs that are already laid out come into view during select_tab() itself, so no waiting is
    // needed here.
    EXPECT_TRUE(wholly_in_view(bar, QStringLiteral("t11")));
    bar.select_tab(QStringLiteral("t0"));
    EXPECT_TRUE(wholly_in_view(bar, QStringLiteral("t0")));

    // A narrower window keeps the active tab in view.
    bar.select_tab(QStringLiteral("t11"));
    // At 300 instead of 500 pixels the last tab would be cut off if the strip stayed where it was,
    // so the resize has to scroll as well.
    bar.resize(300, 40);
    ASSERT_TRUE(QTest::qWaitFor([&] { return wholly_in_view(bar, QStringLiteral("t11")); }, 10000));
}

}  // namespace
