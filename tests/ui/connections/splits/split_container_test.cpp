/*
 * Drives a SplitContainer through its public calls and widgets, with connections that only record,
 * and checks the splitter tree, focus, signals, broadcast relays, hit testing and drag swaps that
 * result. Fixture builds the container with panel A and adds further panels through its own
 * split(). Layout checks turn the nested splitters into one string with tree_text() and name
 * panels by label. The fixture owns the connections, so a test can still read what was sent after
 * a panel is gone. Tests that depend on screen positions, sizes or keyboard focus show the window
 * first and wait for it.
 */
#include "ui/connections/splits/split_container.h"
#include "protocols/base.h"
#include "ui/connections/splits/broadcast_bar.h"
#include "ui/connections/splits/panel_header.h"
#include "ui/connections/splits/split_panel.h"
#include "ui/connections/terminal/terminal_widget.h"

#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace marivelt;

namespace {

// Records what it is sent; optionally fails every send.
class RecordingConnection : public AbstractConnection {
public:
    explicit RecordingConnection(bool failing = false) : _failing(failing) {}
    QCoro::Task<> connect() override { co_return; }
    void send(const QByteArray& data) override {
        // The attempt is noted before the throw, so a failing connection still shows that it was
        // reached: after one failed send, attempts holds one entry and sent none.
        attempts.append(data);
        if (_failing) throw std::runtime_error("link gone");
        sent.append(data);
    }
    void resize(int, int) override {}
    void close() override { ++closed; }
    bool is_connected() const override { return closed == 0; }
    QString protocol() const override { return QStringLiteral("ssh"); }

    QList<QByteArray> sent;
    QList<QByteArray> attempts;
    int closed = 0;

private:
    bool _failing;
};

// The splitter tree as text: H[...] for side by side, V[...] for stacked, panels by label.
QString tree_text(const QWidget* widget) {
    // Panels end the recursion; a splitter goes through its children in visual order. A root with
    // A beside stacked B and C gives "H[A,V[B,C]]".
    if (const auto* panel = qobject_cast<const SplitPanel*>(widget)) return panel->host_label();
    const auto* splitter = qobject_cast<const QSplitter*>(widget);
    if (!splitter) return QStringLiteral("?");
    QStringList parts;
    for (int i = 0; i < splitter->count(); ++i) parts << tree_text(splitter->widget(i));
    return QStringLiteral("%1[%2]").arg(splitter->orientation() == Qt::Horizontal ? "H" : "V", parts.join(','));
}

// Returns the first match in the order of panels(), or null. The "f" and "w" steps use the result
// unchecked, so they must name a panel that exists.
SplitPanel* by_label(const SplitContainer& container, const QString& label) {
    for (SplitPanel* panel : container.panels()) {
        if (panel->host_label() == label) return panel;
    }
    return nullptr;
}

// A container whose first panel is "A", with a recording connection each panel.
struct Fixture {
    // Declared before the container and so destroyed after it, because the container is given bare
    // pointers to these connections.
    std::vector<std::unique_ptr<RecordingConnection>> connections;
    std::unique_ptr<SplitContainer> container;

    Fixture() {
        auto* terminal = new TerminalWidget;
        // Puts A's connection at the front of connections. Unlike split(), nothing here links A's
        // terminal to it, so a test that wants A's own input delivered must connect the two
        // itself.
        container = std::make_unique<SplitContainer>(terminal, connection(), 1, QStringLiteral("A"));
    }
    RecordingConnection* connection(bool failing = false) {
        connections.push_back(std::make_unique<RecordingConnection>(failing));
        return connections.back().get();
    }
    // Returns the new panel, or null if the container refuses it. With no connection given it
    // makes a fresh recording one; use_none wins over that and gives a panel without any.
    SplitPanel* split(Qt::Orientation orientation, const QString& label, bool before = false,
                      AbstractConnection* with = nullptr, bool use_none = false) {
        auto* terminal = new TerminalWidget;
        AbstractConnection* chosen = use_none ? nullptr : (with ? with : connection());
        // As the page does: the terminal's own link first.
        if (chosen) QObject::connect(terminal, &TerminalWidget::input_ready, chosen, &AbstractConnection::send);
        SplitPanel* panel = container->split(orientation, terminal, chosen, 2, label, before);
        // A refused split leaves the terminal with the caller, so it is deleted here; on success
        // it belongs to the container's side. The unused connection simply stays in connections.
        if (!panel) delete terminal;
        return panel;
    }
    QString text() const { return tree_text(container->root_splitter()); }
};

// ---- the tree under sequences of splits, removals and swaps

struct SequenceCase {
    const char* name;
    // "sv X" side by side, "sh X" stacked ("sv- X", "sh- X": before), "f X" focus,
    // "r X" remove, "w X Y" swap, "x X" a split that must be refused.
    const char* steps;
    const char* tree;
    const char* focused;
};

// Each case starts with A alone and focused. A split does not move the focus, so splits without an
// "f" step all land right after A: B, C and D give H[A,D,C,B]. Four panels is the limit the table
// expects.
class SplitSequences : public ::testing::TestWithParam<SequenceCase> {};

// Text such as "sv B; f B" is cut at the semicolons, trimmed, then cut at blanks into an operation
// and its labels. Tree and focus are compared once, after the last step.
TEST_P(SplitSequences, TreeAndFocusAfterTheSteps) {
    const SequenceCase& c = GetParam();
    Fixture f;
    for (const QString& step : QString::fromLatin1(c.steps).split(';', Qt::SkipEmptyParts)) {
        const QStringList words = step.trimmed().split(' ');
        const QString op = words.at(0);
        if (op.startsWith('s')) {
            // The letter runs opposite to Qt's word: v gives Qt::Horizontal, with children side by
            // side, and h gives Qt::Vertical. A trailing dash, as in "sv- C", inserts before the
            // focused panel.
            const Qt::Orientation orientation = op.at(1) == 'v' ? Qt::Horizontal : Qt::Vertical;
            ASSERT_NE(f.split(orientation, words.at(1), op.endsWith('-')), nullptr) << qPrintable(step);
        } else if (op == "x") {
            EXPECT_EQ(f.split(Qt::Horizontal, words.at(1)), nullptr) << qPrintable(step);
        } else if (op == "f") {
            f.container->set_active_panel(by_label(*f.container, words.at(1))->panel_id());
        } else if (op == "r") {
            SplitPanel* panel = by_label(*f.container, words.at(1));
            // A label without a panel becomes an id that matches none, which lets "r Z" check that
            // unknown ids are ignored.
            f.container->remove_panel(panel ? panel->panel_id() : QStringLiteral("nosuchid"));
        } else if (op == "w") {
            SplitPanel* a = by_label(*f.container, words.at(1));
            SplitPanel* b = by_label(*f.container, words.at(2));
            f.container->swap_panels(a->panel_id(), b->panel_id());
        }
        // No event loop runs between steps, so whatever was handed to deleteLater() is deleted
        // here and cannot turn up in the child search at the end.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(f.text(), QString::fromLatin1(c.tree));
    ASSERT_NE(f.container->focused_panel(), nullptr);
    EXPECT_EQ(f.container->focused_panel()->host_label(), QString::fromLatin1(c.focused));
    // Every splitter but the root keeps at least two children after tidying.
    for (QSplitter* splitter : f.container->root_splitter()->findChildren<QSplitter*>()) {
        EXPECT_GE(splitter->count(), 2) << qPrintable(f.text());
    }
}

// In FocusedSplitsGoNextToTheFocus, B gives H[A,B]; with B focused, C follows it for H[A,B,C];
// with C focused, the stacked split wraps only C and gives H[A,B,V[C,D]]. TidyingGoesOneLevelOnly
// builds H[A,V[B,H[C,D]]]; removing B leaves the V with one child, which takes its place, but that
// H is not merged into the root H. In RemovingTheFirstTurnsTheRootStacked, H[A,V[B,C]] loses A,
// and the nested splitter left alone in the root turns the whole into V[B,C].
INSTANTIATE_TEST_SUITE_P(
    Table, SplitSequences,
    ::testing::Values(
        SequenceCase{"SideBySideKeepsTheFocus", "sv B", "H[A,B]", "A"},
        SequenceCase{"FocusedSplitsGoNextToTheFocus", "sv B; f B; sv C; f C; sh D", "H[A,B,V[C,D]]", "C"},
        SequenceCase{"WithoutFocusChangeTheNewPanelGoesRightAfterTheFocus", "sv B; sv C", "H[A,C,B]", "A"},
        SequenceCase{"StackedBeforeNestsOnFirstSplit", "sh- B", "H[V[B,A]]", "A"},
        SequenceCase{"SideBySideBefore", "sv B; sv- C", "H[C,A,B]", "A"},
        SequenceCase{"FifthPanelRefused", "sv B; sv C; sv D; x E", "H[A,D,C,B]", "A"},
        SequenceCase{"RemovingTheOtherOfTwo", "sv B; r B", "H[A]", "A"},
        SequenceCase{"RemovingFromANestedSplitterTidiesIt", "sv B; f B; sv C; f C; sh D; r D", "H[A,B,C]", "C"},
        SequenceCase{"RemovingTheFirstTurnsTheRootStacked", "sv B; f B; sh C; r A", "V[B,C]", "B"},
        SequenceCase{"RemovingTheFocusedFocusesTheFirstCreated", "sv B; f B; sv C; f C; r C", "H[A,B]", "A"},
        SequenceCase{"RemovingAnotherKeepsTheFocus", "sv B; f B; sv C; f C; r B", "H[A,C]", "C"},
        SequenceCase{"TidyingGoesOneLevelOnly", "sv B; f B; sh C; f C; sv D; r B", "H[A,H[C,D]]", "C"},
        SequenceCase{"UnknownIdsChangeNothing", "sv B; r Z", "H[A,B]", "A"},
        SequenceCase{"SwapInOneSplitter", "sv B; f B; sv C; w A C", "H[C,B,A]", "B"},
        SequenceCase{"SwapNeighbours", "sv B; w B A", "H[B,A]", "A"},
        SequenceCase{"SwapAcrossSplitters", "sv B; f B; sv C; f C; sh D; w B D", "H[A,D,V[C,B]]", "C"},
        SequenceCase{"SwapWithItself", "sv B; w A A", "H[A,B]", "A"},
        SequenceCase{"SwapThenRemoveTidiesWhereThePanelIsNow", "sv B; f B; sh C; w A C; r A", "H[C,B]", "B"}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

// Both splitters get uneven sizes, so a swap that carried sizes along with the panels would show
// up in the comparison.
TEST(SplitContainer, SwapKeepsEachPlaceItsSize) {
    Fixture f;
    f.container->resize(900, 600);
    f.container->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.container.get()));
    SplitPanel* b = f.split(Qt::Horizontal, "B");
    f.container->set_active_panel(b->panel_id());
    SplitPanel* c = f.split(Qt::Vertical, "C");
    QSplitter* root = f.container->root_splitter();
    root->setSizes({600, 298});
    auto* nested = qobject_cast<QSplitter*>(c->parentWidget());
    ASSERT_NE(nested, nullptr);
    nested->setSizes({400, 176});
    QCoreApplication::processEvents();
    // Read back after the layout has settled, since QSplitter may adjust the sizes it was asked
    // for.
    const QList<int> root_sizes = root->sizes();
    const QList<int> nested_sizes = nested->sizes();
    SplitPanel* a = by_label(*f.container, "A");
    f.container->swap_panels(a->panel_id(), c->panel_id());
    QCoreApplication::processEvents();
    EXPECT_EQ(f.text(), "H[C,V[B,A]]");
    EXPECT_EQ(root->sizes(), root_sizes);
    EXPECT_EQ(nested->sizes(), nested_sizes);
    EXPECT_EQ(f.container->panels().first(), a) << "creation order is untouched";
}

TEST(SplitContainer, RemovingOneOfTwoSignalsInOrderAndSwitchesBroadcastOff) {
    Fixture f;
    SplitPanel* b = f.split(Qt::Horizontal, "B");
    f.container->set_broadcast(true);
    QStringList events;
    // The slot reads b, so the removed panel must still exist while panel_removed is emitted.
    QObject::connect(f.container.get(), &SplitContainer::panel_removed, [&](const QString& id) {
        events << "removed:" + (id == b->panel_id() ? QStringLiteral("B") : id);
    });
    QObject::connect(f.container.get(), &SplitContainer::broadcast_toggled,
                     [&](bool on) { events << QStringLiteral("broadcast:%1").arg(on); });
    QObject::connect(f.container.get(), &SplitContainer::single_panel_remaining,
                     [&](SplitPanel* panel) { events << "single:" + panel->host_label(); });
    QSignalSpy all_closed(f.container.get(), &SplitContainer::all_panels_closed);
    auto* b_connection = static_cast<RecordingConnection*>(b->connection());
    b->header()->close_button()->click();
    EXPECT_EQ(events, QStringList({"removed:B", "broadcast:0", "single:A"}));
    EXPECT_EQ(b_connection->closed, 1);
    EXPECT_FALSE(f.container->broadcast_mode());
    // isHidden() tells whether the bar itself is hidden. isVisible() would be false in any case,
    // as this container is never shown.
    EXPECT_TRUE(f.container->broadcast_bar()->isHidden());

    f.container->remove_panel(f.container->panels().first()->panel_id());
    // The spy has watched both removals, so a count of 1 also shows that going from two panels to
    // one did not emit the signal.
    EXPECT_EQ(all_closed.count(), 1);
    EXPECT_EQ(f.container->focused_panel(), nullptr);
}

// ---- broadcast

TEST(SplitContainer, BroadcastReachesEachOtherConnectionOnceAndSkipsPanelsWithout) {
    // Four panels cover the cases together: A, F whose sends throw, B, and N without a connection.
    // Emitting input_ready stands in for typing, and its slots run before the emit returns, so
    // results can be checked at once.
    Fixture f;
    RecordingConnection* a = f.connections.front().get();
    // The page's own link for the first panel, made before the container exists.
    QObject::connect(f.container->panels().first()->terminal(), &TerminalWidget::input_ready, a,
                     &AbstractConnection::send);
    RecordingConnection* failing = f.connection(true);
    f.split(Qt::Horizontal, "F", false, failing);
    SplitPanel* b = f.split(Qt::Horizontal, "B");
    f.split(Qt::Horizontal, "N", false, nullptr, true);
    auto* b_connection = static_cast<RecordingConnection*>(b->connection());
    QSignalSpy toggled(f.container.get(), &SplitContainer::broadcast_toggled);

    f.container->set_broadcast(true);
    EXPECT_EQ(toggled.count(), 1);
    EXPECT_FALSE(f.container->broadcast_bar()->isHidden());
    for (SplitPanel* panel : f.container->panels()) EXPECT_FALSE(panel->header()->broadcast_dot()->isHidden());
    f.container->set_broadcast(true);
    EXPECT_EQ(toggled.count(), 1) << "no change, no signal";

    Q_EMIT f.container->panels().first()->terminal()->input_ready("k");
    EXPECT_EQ(a->sent, QList<QByteArray>{"k"}) << "the source only through its own link";
    // Looks at attempts because this send throws before sent is filled. The exception has to stop
    // inside the relay, or it would come out of the emit.
    EXPECT_EQ(failing->attempts, QList<QByteArray>{"k"});
    EXPECT_EQ(b_connection->sent, QList<QByteArray>{"k"}) << "served after a failing send";

    // Typed into B: A and the failing one get it, B only through its own link.
    Q_EMIT b->terminal()->input_ready("j");
    EXPECT_EQ(a->sent, QList<QByteArray>({"k", "j"}));
    EXPECT_EQ(b_connection->sent, QList<QByteArray>({"k", "j"}));

    // A removed panel's relay goes before its connection closes.
    f.container->remove_panel(b->panel_id());
    EXPECT_EQ(b_connection->closed, 1);
    Q_EMIT f.container->panels().first()->terminal()->input_ready("m");
    EXPECT_EQ(b_connection->sent.size(), 2);

    f.container->set_broadcast(false);
    EXPECT_TRUE(f.container->broadcast_bar()->isHidden());
    for (SplitPanel* panel : f.container->panels()) EXPECT_TRUE(panel->header()->broadcast_dot()->isHidden());
    Q_EMIT f.container->panels().first()->terminal()->input_ready("z");
    // The three are k, j and m; z adds none.
    EXPECT_EQ(failing->attempts.size(), 3) << "no relay once off";
}

TEST(SplitContainer, PanelAddedDuringBroadcastRelaysAtOnceAndShowsItsDot) {
    Fixture f;
    f.container->set_broadcast(true);
    SplitPanel* b = f.split(Qt::Vertical, "B");
    EXPECT_FALSE(b->header()->broadcast_dot()->isHidden());
    // A has no link of its own in this test, so the x it receives can only be the relay, while B
    // gets its x through the link made in Fixture::split().
    Q_EMIT b->terminal()->input_ready("x");
    EXPECT_EQ(f.connections.front()->sent, QList<QByteArray>{"x"});
    EXPECT_EQ(static_cast<RecordingConnection*>(b->connection())->sent, QList<QByteArray>{"x"});
}

// ---- geometry, overlays, headers

TEST(SplitContainer, PanelUnderAPointIncludesHeaderAndTerminalButNotHandleOrBar) {
    Fixture f;
    f.container->resize(800, 500);
    f.container->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.container.get()));
    SplitPanel* b = f.split(Qt::Horizontal, "B");
    f.container->set_broadcast(true);
    QCoreApplication::processEvents();
    SplitPanel* a = f.container->panels().first();
    const QPoint a_origin = a->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(f.container->panel_at_global_pos(a_origin), a);
    EXPECT_EQ(f.container->panel_at_global_pos(a->header()->mapToGlobal(QPoint(5, 5))), a);
    EXPECT_EQ(f.container->panel_at_global_pos(a->terminal()->mapToGlobal(QPoint(20, 20))), a);
    // The last pixel inside is at width - 1 and height - 1: a panel 400 pixels wide covers offsets
    // 0 to 399, and offset 400 is already outside.
    EXPECT_EQ(f.container->panel_at_global_pos(b->mapToGlobal(QPoint(b->width() - 1, b->height() - 1))), b);
    // Right edge outside: the first pixel after A is the splitter handle.
    const QPoint handle = a_origin + QPoint(a->width(), 10);
    EXPECT_EQ(f.container->panel_at_global_pos(handle), nullptr);
    EXPECT_EQ(f.container->panel_at_global_pos(f.container->broadcast_bar()->mapToGlobal(QPoint(3, 3))), nullptr);
}

// A keeps the focus, so the two splits give H[V[A,C],B] and the overlay has to reach panels at
// different depths.
TEST(SplitContainer, OverlayReachesEveryPanel) {
    Fixture f;
    f.split(Qt::Horizontal, "B");
    f.split(Qt::Vertical, "C");
    f.container->show_overlay(QStringLiteral("Disconnected"));
    for (SplitPanel* panel : f.container->panels())
        EXPECT_EQ(panel->terminal()->overlay_text(), QStringLiteral("Disconnected"));
    f.container->clear_overlay();
    for (SplitPanel* panel : f.container->panels()) EXPECT_TRUE(panel->terminal()->overlay_text().isEmpty());
}

// Events are sent straight to the headers, without a real drag. The tree is H[A,V[B,C]] before the
// first drop.
TEST(SplitContainer, HeaderDropSwapsButNeverTakesItsOwnDrag) {
    Fixture f;
    SplitPanel* b = f.split(Qt::Horizontal, "B");
    f.container->set_active_panel(b->panel_id());
    SplitPanel* c = f.split(Qt::Vertical, "C");
    f.container->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.container.get()));
    SplitPanel* a = f.container->panels().first();

    // The caller owns this data and the event keeps only a pointer to it, so it must outlive the
    // events that use it.
    std::unique_ptr<QMimeData> own(PanelHeader::swap_mime_data(c->panel_id()));
    QDragEnterEvent enter_own(QPoint(5, 5), Qt::MoveAction, own.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(c->header(), &enter_own);
    EXPECT_FALSE(enter_own.isAccepted());
    EXPECT_FALSE(c->header()->drop_highlight());

    std::unique_ptr<QMimeData> from_a(PanelHeader::swap_mime_data(a->panel_id()));
    EXPECT_EQ(from_a->data(PanelHeader::PANEL_SWAP_MIME), a->panel_id().toUtf8());
    QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, from_a.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(c->header(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(c->header()->drop_highlight());
    QDropEvent drop(QPointF(5, 5), Qt::MoveAction, from_a.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(c->header(), &drop);
    EXPECT_FALSE(c->header()->drop_highlight());
    EXPECT_EQ(f.text(), "H[C,V[B,A]]");

    // An id from another container's panel finds nothing here.
    std::unique_ptr<QMimeData> stranger(PanelHeader::swap_mime_data(QStringLiteral("12345678")));
    // Sent without a drag enter before it, so the drop itself has to cope with an id it cannot
    // find.
    QDropEvent foreign(QPointF(5, 5), Qt::MoveAction, stranger.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(b->header(), &foreign);
    EXPECT_EQ(f.text(), "H[C,V[B,A]]");
}

// A widget has keyboard focus only in the active window, so this test waits for activation and not
// just for exposure.
TEST(SplitContainer, FocusFollowsTheTerminalAndRemovalGivesItToTheFirstPanel) {
    Fixture f;
    f.container->show();
    f.container->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.container.get()));
    SplitPanel* b = f.split(Qt::Horizontal, "B");
    SplitPanel* a = f.container->panels().first();
    EXPECT_TRUE(a->is_focused());
    EXPECT_FALSE(b->is_focused()) << "a new panel does not take the focus";
    b->terminal()->setFocus();
    EXPECT_TRUE(QTest::qWaitFor([&] { return b->is_focused(); }, 10000));
    EXPECT_FALSE(a->is_focused());
    EXPECT_TRUE(b->header()->is_focused());
    // Focus given to the container itself must end up in the focused panel's terminal.
    f.container->setFocus();
    EXPECT_TRUE(b->terminal()->hasFocus());

    SplitPanel* c = f.split(Qt::Horizontal, "C");
    f.container->remove_panel(b->panel_id());
    // The tree was H[A,B,C], so both A and C were next to B; A gets the focus because it comes
    // first in panels().
    EXPECT_EQ(f.container->focused_panel(), a);
    EXPECT_TRUE(QTest::qWaitFor([&] { return a->terminal()->hasFocus(); }, 10000));
    EXPECT_FALSE(c->is_focused());
}

}  // namespace
