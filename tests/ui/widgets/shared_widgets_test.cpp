/*
 * Drives small shared widgets through their public calls, real mouse, key and wheel events, and
 * checks what they emit, lay out and paint. Nearly every test builds its own widgets; the panel
 * tests share a fixture that puts the panel in a shown host. Animated changes and deferred
 * deletions finish only when events are processed, so tests wait for a condition or flush posted
 * events before looking at the end state. Painting is checked by rendering into an image and
 * reading pixels against Colors, a palette shared by the whole process, so a test that switches it
 * has to put it back.
 */
#include "base/constants.h"
#include "support/timer_mark.h"
#include "ui/widgets/badge.h"
#include "ui/widgets/empty_state.h"
#include "ui/widgets/scroll_guard.h"
#include "ui/widgets/slide_panel.h"
#include "ui/widgets/tag_widget.h"
#include "ui/widgets/toggle_switch.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

// ---- EmptyState

TEST(EmptyState, TitleOnlyHasNoIconDescriptionOrButton) {
    // Only the title was given, so the labels for the other parts are not created at all, rather
    // than created and hidden.
    EmptyState plain(QStringLiteral("No hosts"));
    EXPECT_EQ(plain.findChild<QLabel*>(QStringLiteral("empty_state_title"))->text(), QStringLiteral("No hosts"));
    EXPECT_EQ(plain.findChild<QLabel*>(QStringLiteral("empty_state_icon")), nullptr);
    EXPECT_EQ(plain.findChild<QLabel*>(QStringLiteral("empty_state_description")), nullptr);
    EXPECT_EQ(plain.findChild<QPushButton*>(), nullptr);

    // An action text that is present but empty counts as no action, the same as leaving it out.
    EmptyState empty_action(QStringLiteral("x"), {}, QString());
    EXPECT_EQ(empty_action.findChild<QPushButton*>(), nullptr);

    EmptyState defaults;
    EXPECT_EQ(defaults.findChild<QLabel*>(QStringLiteral("empty_state_title"))->text(),
              QStringLiteral("Nothing here yet"));
}

TEST(EmptyState, FullStateShowsEverythingAndReportsTheAction) {
    // The markup in the description is there on purpose: with Qt's automatic text format it would
    // be drawn as bold text, so the label has to be set to plain text.
    EmptyState state(QStringLiteral("No connections"), QStringLiteral("Open a <b>host</b> from the vault."),
                     QStringLiteral("Go to vault"), QStringLiteral("🔌"));
    QSignalSpy clicked(&state, &EmptyState::action_clicked);
    auto* description = state.findChild<QLabel*>(QStringLiteral("empty_state_description"));
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->textFormat(), Qt::PlainText);
    EXPECT_TRUE(description->wordWrap());
    EXPECT_NE(state.findChild<QLabel*>(QStringLiteral("empty_state_icon")), nullptr);
    auto* button = state.findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Go to vault"));
    EXPECT_EQ(button->property("cssClass").toString(), QStringLiteral("primary"));
    // The state is never shown, so no layout pass has sized the button; 200 is a width set on it
    // directly.
    EXPECT_EQ(button->width(), 200);
    button->click();
    EXPECT_EQ(clicked.count(), 1);
}

TEST(EmptyState, AnIconFileIsDrawnInTheMutedColourNotSpelled) {
    // A name ending in .svg is loaded as a picture, while the emoji of the test above is an icon
    // given as text.
    EmptyState state(QStringLiteral("No hosts"), {}, std::nullopt, QStringLiteral("hosts.svg"));
    auto* icon = state.findChild<QLabel*>(QStringLiteral("empty_state_icon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->text().isEmpty());
    const QImage picture = icon->pixmap().toImage();
    ASSERT_FALSE(picture.isNull());
    bool muted_stroke = false;
    for (int y = 0; y < picture.height() && !muted_stroke; ++y) {
        for (int x = 0; x < picture.width() && !muted_stroke; ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            // Only fully opaque pixels count, because the smoothed edges of a stroke are partly
            // transparent. One such pixel in the muted colour is enough, and both loops stop at
            // it.
            muted_stroke = pixel.alpha() == 255 && pixel.name() == QColor(Colors::TEXT_MUTED).name();
        }
    }
    EXPECT_TRUE(muted_stroke);
}

// ---- ToggleSwitch

TEST(ToggleSwitch, SetCheckedWithThePresentStateEmitsNothing) {
    // A new switch is off, so setting it to off is no change and must not reach listeners.
    ToggleSwitch toggle;
    QSignalSpy toggled(&toggle, &ToggleSwitch::toggled);
    toggle.set_checked(false);
    EXPECT_EQ(toggled.count(), 0);
    EXPECT_EQ(toggle.size(), QSize(44, 24));
    EXPECT_EQ(toggle.focusPolicy(), Qt::StrongFocus);
}

TEST(ToggleSwitch, SpaceFlipsItAndOnlyKeyboardFocusShowsARing) {
    QWidget window;
    auto* before = new QLineEdit(&window);
    auto* toggle = new ToggleSwitch(false, &window);
    toggle->move(0, 40);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The picture both focus cases are compared with. The switch must not be flipped before the
    // last comparison, or the pictures would differ for that reason and not because of the ring.
    const QImage plain = toggle->grab().toImage();

    toggle->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toggle->hasFocus(); }, 10000));
    EXPECT_EQ(toggle->grab().toImage(), plain) << "a click gives focus without a ring";

    // Tab moves on from the widget that has the focus, so the line edit gets it first. It was
    // created before the switch and therefore comes just before it in the tab order.
    before->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return before->hasFocus(); }, 10000));
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toggle->hasFocus(); }, 10000)) << "Tab reaches the switch";
    EXPECT_NE(toggle->grab().toImage(), plain) << "keyboard focus is shown";

    // Created only now, so it counts the flips made by Space and nothing from the focus steps.
    QSignalSpy toggled(toggle, &ToggleSwitch::toggled);
    QTest::keyClick(toggle, Qt::Key_Space);
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_TRUE(toggle->is_checked());
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_FALSE(toggle->is_checked());
    EXPECT_EQ(toggled.count(), 2);
}

// The thumb rests at 4 when off and at 20 when on. The position is read right after the call, with
// no events processed between, so a thumb that was still moving would not be at 20 yet.
TEST(ToggleSwitch, WithoutAnimationTheThumbJumps) {
    ToggleSwitch toggle;
    QSignalSpy toggled(&toggle, &ToggleSwitch::toggled);
    toggle.set_checked(true, false);
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_TRUE(toggled.at(0).at(0).toBool());
    EXPECT_FLOAT_EQ(toggle.thumb_position(), 20.0f);
    EXPECT_TRUE(toggle.is_checked());
}

TEST(ToggleSwitch, AnimatedMoveEmitsBeforeItEnds) {
    ToggleSwitch toggle;
    toggle.show();
    QSignalSpy toggled(&toggle, &ToggleSwitch::toggled);
    toggle.set_checked(true);
    ASSERT_EQ(toggled.count(), 1);
    // No events have run since set_checked, so the animation cannot have finished, yet the signal
    // has already been counted.
    EXPECT_LT(toggle.thumb_position(), 20.0f) << "signal first, move after";
    EXPECT_TRUE(QTest::qWaitFor([&] { return toggle.thumb_position() == 20.0f; }, 10000));
}

TEST(ToggleSwitch, PressFlipsAndASecondPressReversesMidway) {
    ToggleSwitch toggle;
    toggle.show();
    QSignalSpy toggled(&toggle, &ToggleSwitch::toggled);
    QTest::mousePress(&toggle, Qt::LeftButton);
    // Past 8 on the way from 4 to 20 the thumb has clearly left its off position, so the second
    // press has a distance to reverse over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return toggle.thumb_position() > 8.0f; }, 10000));
    // The right button flips the switch too, and a press is enough: neither press is followed by a
    // release.
    QTest::mousePress(&toggle, Qt::RightButton);
    EXPECT_FALSE(toggle.is_checked());
    ASSERT_EQ(toggled.count(), 2);
    EXPECT_FALSE(toggled.at(1).at(0).toBool());
    const float reversed_from = toggle.thumb_position();
    EXPECT_GT(reversed_from, 4.0f) << "reverses from wherever the thumb is";
    EXPECT_TRUE(QTest::qWaitFor([&] { return toggle.thumb_position() == 4.0f; }, 10000));
}

// A switch built as on has its thumb at 20 from the start. That puts x = 28 on the thumb and x =
// 40 on the track beyond it, both at half of the 24 px height.
TEST(ToggleSwitch, PaintsTrackInTheCurrentPalette) {
    ToggleSwitch toggle(true);
    QImage image(44, 24, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    toggle.render(&image);
    EXPECT_EQ(image.pixelColor(40, 12).name(), Colors::ACCENT) << "track right of the thumb";
    EXPECT_EQ(image.pixelColor(28, 12).name(), QStringLiteral("#ffffff")) << "thumb";
}

// ---- SlidePanel

struct SlidePanelFixture : ::testing::Test {
    // Owns the panel and its neighbour as child widgets, so nothing has to be deleted when a test
    // ends.
    QWidget host;
    SlidePanel* panel = nullptr;
    void SetUp() override {
        auto* layout = new QHBoxLayout(&host);
        // The stretch of 1 gives this filler all the width the panel does not take, so the panel's
        // own width decides where it ends.
        layout->addWidget(new QWidget(&host), 1);
        panel = new SlidePanel(&host, 420);
        layout->addWidget(panel);
        host.resize(1000, 600);
        host.show();
    }
    // Waits for both widths: panel_width() is the value being animated, and width() is what the
    // layout has really given the panel, which may follow a little later.
    bool settled_open() {
        return QTest::qWaitFor([&] { return panel->width() == 420 && panel->panel_width() == 420; }, 10000);
    }
};

TEST_F(SlidePanelFixture, NewPanelIsClosedHiddenAndZeroWide) {
    EXPECT_FALSE(panel->is_open());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->panel_width(), 0);
    // A negative width is clamped to 0.
    panel->set_panel_width(-5);
    EXPECT_EQ(panel->panel_width(), 0);
}

TEST_F(SlidePanelFixture, OpensToItsWidthAndOpenWhileOpeningChangesNothing) {
    panel->open();
    EXPECT_TRUE(panel->is_open());
    EXPECT_TRUE(panel->isVisible());
    QTest::qWait(50);
    // If the second open() started the animation again from 0, the width would fall below this
    // value.
    const int midway = panel->panel_width();
    panel->open();
    EXPECT_GE(panel->panel_width(), midway);
    EXPECT_TRUE(settled_open());
}

TEST_F(SlidePanelFixture, ReopenDuringCloseStaysOpen) {
    panel->open();
    ASSERT_TRUE(settled_open());
    panel->close();
    EXPECT_FALSE(panel->is_open());
    // Well past the end of the interrupted close animation, counted from its start.
    test::TimerMark past_the_close(std::chrono::milliseconds(500));
    ASSERT_TRUE(test::wait_past(std::chrono::milliseconds(100)));
    // The close has been running for about 100 ms here, so this interrupts it.
    panel->open();
    // A finishing step left over from the interrupted close would have hidden the panel by now.
    // Checking earlier could pass before that step had its chance to run.
    ASSERT_TRUE(past_the_close.wait());
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->panel_width() == 420; }, 10000))
        << "the opening ended at its full width, not " << panel->panel_width();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->is_open());
    EXPECT_EQ(panel->panel_width(), 420);
}

TEST_F(SlidePanelFixture, CloseTwiceHidesOnceAtWidthZero) {
    panel->open();
    ASSERT_TRUE(settled_open());
    panel->close();
    // The second call arrives while the panel is still closing and must neither hide it at once
    // nor keep it from reaching width 0.
    panel->close();
    EXPECT_TRUE(panel->isVisible()) << "hidden only when the animation ends";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible(); }, 10000));
    EXPECT_EQ(panel->panel_width(), 0);
    panel->toggle();
    EXPECT_TRUE(panel->is_open());
    EXPECT_TRUE(settled_open());
}

TEST_F(SlidePanelFixture, SetContentReplacesAndDeletesTheOldContentLater) {
    // A QPointer turns null when its widget is destroyed, which is how the deletion is seen at the
    // end. The panel takes ownership of what it is given, so the test deletes neither label.
    QPointer<QWidget> first = new QLabel(QStringLiteral("first"));
    panel->set_content(first);
    auto* second = new QLabel(QStringLiteral("second"));
    panel->set_content(second);
    EXPECT_EQ(panel->layout()->count(), 1);
    EXPECT_EQ(panel->layout()->itemAt(0)->widget(), second);
    // No event loop runs here, so the deferred deletion is delivered by hand. Until then the old
    // label still exists, though it has already left the layout.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
}

// ---- TagPill and TagSelector

TEST(TagPill, NotRemovableHasNoCrossAndEightPixelRightMargin) {
    TagPill pill(7, QStringLiteral("prod"), QStringLiteral("#ef4444"));
    EXPECT_EQ(pill.tag_id(), 7);
    EXPECT_EQ(pill.remove_button(), nullptr);
    EXPECT_EQ(pill.layout()->contentsMargins(), QMargins(7, 2, 8, 2));
    EXPECT_EQ(pill.height(), 20);

    TagPill removable(8, QStringLiteral("db"), QStringLiteral("#22c55e"), true);
    ASSERT_NE(removable.remove_button(), nullptr);
    EXPECT_EQ(removable.remove_button()->text(), QStringLiteral("×"));
    // The cross narrows the right margin from 8 to 6 px; the other three margins stay as they are.
    EXPECT_EQ(removable.layout()->contentsMargins(), QMargins(7, 2, 6, 2));
    QSignalSpy removed(&removable, &TagPill::remove_clicked);
    removable.remove_button()->click();
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(0).toInt(), 8);
}

TEST(TagPill, NameIsPlainTextAndAForeignColourCannotInjectStyle) {
    // The tag's colour is written into the pill's style sheet, where a semicolon would begin
    // another property, so text like this must not be copied in as it stands.
    TagPill pill(1, QStringLiteral("<i>web</i>"), QStringLiteral("red; background: url(x)"));
    auto* name = pill.findChild<QLabel*>(QStringLiteral("tag_name"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->text(), QStringLiteral("<i>web</i>"));
    EXPECT_FALSE(pill.styleSheet().contains(QStringLiteral("url(")));
}

// Keeps the order of pills(), so comparing the result checks the order of the tags as well as
// which ones are there.
QList<int> pill_ids(const TagSelector& selector) {
    QList<int> ids;
    for (TagPill* pill : selector.pills()) ids << pill->tag_id();
    return ids;
}

TEST(TagSelector, RemovingFromAPillsOwnCrossRebuildsAndReports) {
    TagSelector selector;
    selector.show();
    QSignalSpy changed(&selector, &TagSelector::tags_changed);
    selector.set_tags({{1, QStringLiteral("prod"), QStringLiteral("#ef4444")},
                       {2, QStringLiteral("db"), std::nullopt},
                       {3, QStringLiteral("web"), QStringLiteral("#3b82f6")}});
    EXPECT_EQ(changed.count(), 0) << "set_tags emits nothing";
    ASSERT_EQ(pill_ids(selector), (QList<int>{1, 2, 3}));

    // The cross belongs to the pill that its click removes. The pill must therefore outlive the
    // signal and is only scheduled for deletion, which the QPointer shows once deferred deletions
    // are delivered below.
    QPointer<TagPill> middle = selector.pills().at(1);
    QTest::mouseClick(middle->remove_button(), Qt::LeftButton);  // a real click: the sender survives its signal
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QList<int>>(), (QList<int>{1, 3}));
    EXPECT_EQ(pill_ids(selector), (QList<int>{1, 3}));
    // Two pills, then "+ Tag".
    QLayout* row = selector.layout();
    EXPECT_EQ(row->itemAt(2)->widget(), selector.add_button());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(middle.isNull());
}

TEST(TagSelector, EmptyListShowsOnlyTheAddButton) {
    TagSelector selector;
    // Starts with one tag, so that the empty list also has to take an existing pill out of the
    // row.
    selector.set_tags({{1, QStringLiteral("a"), std::nullopt}});
    selector.set_tags({});
    EXPECT_TRUE(selector.pills().isEmpty());
    EXPECT_EQ(selector.layout()->itemAt(0)->widget(), selector.add_button());
    EXPECT_EQ(selector.add_button()->text(), QStringLiteral("+ Tag"));
}

TEST(TagSelector, AddButtonReportsAndGivesItsAnchor) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* selector = new TagSelector(&host);
    layout->addWidget(selector);
    host.show();
    QSignalSpy add(selector, &TagSelector::add_clicked);
    selector->add_button()->click();
    EXPECT_EQ(add.count(), 1);
    QPushButton* button = selector->add_button();
    // The anchor is the button's bottom left pixel in screen coordinates. Rows count from 0, so a
    // button 24 px high gives row 23.
    EXPECT_EQ(selector->add_button_anchor(), button->mapToGlobal(QPoint(0, button->height() - 1)));
}

TEST(TagSelector, EntryWithoutColourUsesMutedText) {
    TagSelector selector;
    // A tag without a colour falls back to the palette's muted text colour.
    selector.set_tags({{4, QStringLiteral("misc"), std::nullopt}});
    EXPECT_TRUE(selector.pills().first()->styleSheet().contains(Colors::TEXT_MUTED));
}

// ---- StatusBadge

QString painted_centre(StatusBadge& badge) {
    // Renders the badge at its own size and returns the middle pixel as a colour name, for example
    // pixel (5, 5) of a 10 px badge. The image starts transparent, so the colour comes from the
    // badge alone.
    QImage image(badge.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    badge.render(&image);
    return image.pixelColor(badge.width() / 2, badge.height() / 2).name();
}

TEST(StatusBadge, PaintsTheStatusColourOfTheCurrentPalette) {
    StatusBadge badge(QStringLiteral("error"));
    EXPECT_EQ(badge.size(), QSize(10, 10));
    EXPECT_EQ(painted_centre(badge), Colors::ERROR);
    // A status the badge does not know is painted as disconnected.
    StatusBadge other(QStringLiteral("rebooting"), 16);
    EXPECT_EQ(other.size(), QSize(16, 16));
    EXPECT_EQ(painted_centre(other), Colors::DISCONNECTED);
    EXPECT_EQ(StatusBadge::status_color(QStringLiteral("connected")), Colors::CONNECTED);
    EXPECT_EQ(StatusBadge::status_color(QStringLiteral("connecting")), Colors::CONNECTING);

    Colors::apply_palette(QStringLiteral("emerald"), QStringLiteral("dark"));
    // Painted under two palettes with no call to the badge in between, so it must look up its
    // colour when it paints and not when it is built.
    StatusBadge disconnected;
    EXPECT_EQ(painted_centre(disconnected), QStringLiteral("#6b7280"));
    Colors::apply_palette(QStringLiteral("azure"), QStringLiteral("light"));
    EXPECT_EQ(painted_centre(disconnected), QStringLiteral("#94a3b8")) << "repaints in the new palette";
    // Reached even when a comparison above fails, since EXPECT does not leave the test, so later
    // tests do not run in the light palette.
    Colors::apply_palette(QStringLiteral("amber"));
}

// ---- Scroll guard

TEST(ScrollGuard, WheelOverAGuardedBoxScrollsTheAreaInstead) {
    QScrollArea area;
    auto* form = new QWidget;
    auto* layout = new QVBoxLayout(form);
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // The middle entry, so a wheel step in either direction would change the index if it reached
    // the box. The spin box's 5 likewise has room both ways.
    combo->setCurrentIndex(1);
    auto* spin = new QSpinBox;
    spin->setValue(5);
    layout->addWidget(combo);
    layout->addWidget(spin);
    // Makes the form much taller than the 200 px area, so that there is something to scroll.
    layout->addSpacing(2000);
    // Called after the layout is filled, because the scroll area sizes the form from its size hint
    // at this point. It also takes ownership of the form.
    area.setWidget(form);
    area.resize(300, 200);
    area.show();
    install_scroll_guard({combo, spin});
    // By default both boxes also accept focus from the wheel. StrongFocus leaves Tab and click but
    // drops that, so scrolling past a box does not move the focus into it.
    EXPECT_EQ(combo->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(spin->focusPolicy(), Qt::StrongFocus);
    combo->setFocus();

    const auto wheel_down = [](QWidget* target) {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        // An angle of -120 is one notch of an ordinary wheel, turned down.
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(target, &event);
    };
    wheel_down(combo);
    EXPECT_EQ(combo->currentIndex(), 1);
    // Kept so that the spin box has to scroll the area further by itself; comparing with 0 again
    // would pass on the combo box's scroll alone.
    const int after_combo = area.verticalScrollBar()->value();
    EXPECT_GT(after_combo, 0);
    wheel_down(spin);
    EXPECT_EQ(spin->value(), 5);
    EXPECT_GT(area.verticalScrollBar()->value(), after_combo);
}

}  // namespace
