/*
 * Checks how style sheet builders and change handlers tied to a widget behave when the theme
 * changes. A builder runs at registration and again on ThemeFollower::refresh_all(), while a
 * change handler waits for the refresh. Registrations end with their widget, and a parent's
 * handler may delete and recreate children in the middle of a refresh.
 */
#include "ui/themes/theme_follower.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace marivelt;

namespace {

int follower_count(const QWidget& widget) {
    return static_cast<int>(widget.findChildren<ThemeFollower*>(QString(), Qt::FindDirectChildrenOnly).size());
}

TEST(ThemeFollowerTest, SheetsAreBuiltNowAndRebuiltAfterEveryThemeChange) {
    QString colour = QStringLiteral("#111111");
    QLabel label;
    // The lambda captures by reference, so colour is declared before label and outlives the
    // registration that reads it.
    ThemeFollower::set_style_sheet(&label, [&] { return QStringLiteral("color: %1;").arg(colour); });
    EXPECT_EQ(label.styleSheet(), QStringLiteral("color: #111111;"));

    colour = QStringLiteral("#eeeeee");
    ThemeFollower::refresh_all();
    EXPECT_EQ(label.styleSheet(), QStringLiteral("color: #eeeeee;"));
}

TEST(ThemeFollowerTest, ALaterBuilderForOneWidgetReplacesTheEarlierOne) {
    QLabel label;
    int earlier_runs = 0;
    ThemeFollower::set_style_sheet(&label, [&] {
        ++earlier_runs;
        return QStringLiteral("color: red;");
    });
    ThemeFollower::set_style_sheet(&label, [] { return QStringLiteral("color: blue;"); });
    ThemeFollower::refresh_all();
    // The one run comes from registration itself. Had the first builder survived, the refresh
    // would have raised the count to 2.
    EXPECT_EQ(earlier_runs, 1);
    EXPECT_EQ(label.styleSheet(), QStringLiteral("color: blue;"));
    EXPECT_EQ(follower_count(label), 1);
}

TEST(ThemeFollowerTest, ChangeHandlersRunOnlyOnAChangeAndDieWithTheirWidget) {
    int runs = 0;
    auto widget = std::make_unique<QWidget>();
    ThemeFollower::on_change(widget.get(), [&] { ++runs; });
    EXPECT_EQ(runs, 0);
    ThemeFollower::refresh_all();
    EXPECT_EQ(runs, 1);
    widget.reset();
    ThemeFollower::refresh_all();
    EXPECT_EQ(runs, 1);
}

TEST(ThemeFollowerTest, AParentThatRebuildsItsChildrenRunsFirstAndTheRemovedChildIsSkipped) {
    QWidget parent;
    auto* layout = new QVBoxLayout(&parent);
    QPointer<QLabel> child = new QLabel(&parent);
    layout->addWidget(child);
    int child_runs = 0;
    // The child registers before its parent, so running handlers in plain registration order would
    // call the child first and fail the count of zero below.
    ThemeFollower::on_change(child, [&] { ++child_runs; });
    int parent_runs = 0;
    ThemeFollower::on_change(&parent, [&] {
        ++parent_runs;
        // Deleting the child during the refresh clears the QPointer and ends its registration, so
        // the running pass must not call a handler it had still to reach.
        delete child;
        auto* rebuilt = new QLabel(&parent);
        layout->addWidget(rebuilt);
        // A builder registered while the change is followed runs now, not twice.
        ThemeFollower::set_style_sheet(rebuilt, [] { return QStringLiteral("color: green;"); });
    });
    ThemeFollower::refresh_all();
    EXPECT_EQ(parent_runs, 1);
    EXPECT_EQ(child_runs, 0);
    EXPECT_TRUE(child.isNull());
}

}  // namespace
