/*
 * Checks the dialog that picks which terminal sessions receive a snippet. It is built from pairs
 * of tab id and title, shows one ticked box per session in the same order, and returns the ids of
 * the boxes still ticked. The tests work through the select, deselect, send and cancel buttons and
 * the keyboard, then check the layout with more sessions than fit.
 */
#include "ui/dialogs/snippet_target_dialog.h"

#include <QCheckBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace marivelt {
namespace {

// Each pair is the tab id, which is returned, and the title, which is shown on the box.
const QList<QPair<QString, QString>> three = {{"aa11", "web"}, {"bb22", "db"}, {"cc33", "cache"}};

TEST(SnippetTargetDialog, BoxesFollowTheSessionsAllTickedAndSendAtOnceSelectsEverySession) {
    SnippetTargetDialog dialog(three);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Select Terminals"));
    ASSERT_EQ(dialog.checkboxes().size(), 3);
    EXPECT_EQ(dialog.checkboxes().at(0)->text(), QStringLiteral("web"));
    EXPECT_EQ(dialog.checkboxes().at(2)->text(), QStringLiteral("cache"));
    for (QCheckBox* box : dialog.checkboxes()) EXPECT_TRUE(box->isChecked());
    // Sending without touching a box selects every session, so the common case takes one click.
    dialog.send_button()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.selected_tab_ids(), (QStringList{"aa11", "bb22", "cc33"}));
}

TEST(SnippetTargetDialog, SelectionCases) {
    struct Case {
        const char* name;
        // Acts on the dialog between showing it and pressing send.
        std::function<void(SnippetTargetDialog&)> act;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"deselect all", [](SnippetTargetDialog& d) { d.deselect_all_button()->click(); }, {}},
        {"only the second",
         [](SnippetTargetDialog& d) {
             // Boxes start ticked and a click toggles, so they are cleared first; the click at
             // index 1 then ticks only "bb22".
             d.deselect_all_button()->click();
             d.checkboxes().at(1)->click();
         },
         {"bb22"}},
        {"first untouched, others cleared",
         [](SnippetTargetDialog& d) {
             // Here the clicks untick, since nothing was cleared before, and only "aa11" remains.
             d.checkboxes().at(1)->click();
             d.checkboxes().at(2)->click();
         },
         {"aa11"}},
        {"deselect then select all",
         [](SnippetTargetDialog& d) {
             d.deselect_all_button()->click();
             d.select_all_button()->click();
         },
         {"aa11", "bb22", "cc33"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dialog per case, so that toggles from one case do not carry over to the next.
        SnippetTargetDialog dialog(three);
        dialog.show();
        c.act(dialog);
        dialog.send_button()->click();
        // Holds for the empty selection too: sending with no box ticked still accepts, and the
        // caller gets an empty list.
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.selected_tab_ids(), c.expected);
    }
}

TEST(SnippetTargetDialog, EnterSendsAndEscapeOrCancelRejects) {
    {
        SnippetTargetDialog dialog(three);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_TRUE(dialog.send_button()->isDefault());
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        // The key goes to the dialog rather than the button, so it is the default button that
        // sends.
        QTest::keyClick(&dialog, Qt::Key_Return);
        EXPECT_EQ(accepted.count(), 1);
    }
    {
        SnippetTargetDialog dialog(three);
        dialog.show();
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(rejected.count(), 1);
    }
    {
        SnippetTargetDialog dialog(three);
        dialog.show();
        dialog.cancel_button()->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
}

TEST(SnippetTargetDialog, ManySessionsScrollInsideTheListWhileTheButtonsStayInView) {
    QList<QPair<QString, QString>> many;
    for (int i = 0; i < 60; ++i) many.append({QStringLiteral("id%1").arg(i), QStringLiteral("host %1").arg(i)});
    SnippetTargetDialog dialog(many);
    dialog.resize(400, 300);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // A maximum above 0 means the boxes are taller than the visible part of the list.
    EXPECT_GT(dialog.scroll_area()->verticalScrollBar()->maximum(), 0);
    EXPECT_FALSE(dialog.scroll_area()->horizontalScrollBar()->isVisible());
    // Allows 50 pixels above the requested 300, far less than 60 boxes would need.
    EXPECT_LE(dialog.height(), 300 + 50) << "the list scrolls instead of growing the dialog";
    // The button's own position is relative to its parent, so it is mapped into dialog coordinates
    // before being compared with dialog.rect().
    const QRect send = QRect(dialog.send_button()->mapTo(&dialog, QPoint(0, 0)), dialog.send_button()->size());
    EXPECT_TRUE(dialog.rect().contains(send));
    // Boxes scrolled out of view count as well.
    EXPECT_EQ(dialog.selected_tab_ids().size(), 60);
}

}  // namespace
}  // namespace marivelt
