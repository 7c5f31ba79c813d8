#include "ui/widgets/toast.h"

#include "base/constants.h"
#include "support/timer_mark.h"

#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

using namespace marivelt;

namespace {

struct ToastFixture : ::testing::Test {
    QWidget window;
    void SetUp() override {
        window.setGeometry(100, 120, 800, 600);
        window.show();
        ToastManager::instance().set_parent(&window);
    }
    void TearDown() override {
        ToastManager::instance().set_parent(nullptr);
        for (auto* toast : window.findChildren<ToastNotification*>()) delete toast;
    }
    QList<ToastNotification*> toasts() const { return window.findChildren<ToastNotification*>(); }
};

TEST(ToastPlacement, BottomCentreTwentyAboveTheBottomRow) {
    // Parent 800 x 600 at (100, 120): centre x 499, bottom row 719.
    EXPECT_EQ(ToastManager::toast_position(QRect(100, 120, 800, 600), QSize(201, 44)),
              QPoint(499 - 100, 719 - 44 - 20));
    EXPECT_EQ(ToastManager::toast_position(QRect(0, 0, 1280, 800), QSize(300, 40)), QPoint(639 - 150, 799 - 40 - 20));
}

TEST(ToastManagerWithoutParent, DropsRequestsSilently) {
    ToastManager::instance().set_parent(nullptr);
    EXPECT_NO_THROW(ToastManager::instance().show_toast(QStringLiteral("early")));
    QWidget other;
    EXPECT_TRUE(other.findChildren<ToastNotification*>().isEmpty());
}

TEST_F(ToastFixture, ShowsAtBottomCentreOfTheParent) {
    ToastManager::instance().show_toast(QStringLiteral("Snippet sent to 2 terminal(s)."), QStringLiteral("success"));
    ASSERT_EQ(toasts().size(), 1);
    ToastNotification* toast = toasts().first();
    EXPECT_TRUE(toast->isVisible());
    EXPECT_EQ(toast->duration_ms(), 3000);
    const QRect parent_rect(window.mapToGlobal(QPoint(0, 0)), window.size());
    EXPECT_EQ(toast->pos(), ToastManager::toast_position(parent_rect, toast->size()));
    EXPECT_TRUE(toast->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(toast->windowFlags().testFlag(Qt::Tool));
}

TEST_F(ToastFixture, EachToastClosesAfterItsOwnDuration) {
    ToastManager::instance().show_toast(QStringLiteral("first"), QStringLiteral("info"), 60);
    ToastManager::instance().show_toast(QStringLiteral("second"), QStringLiteral("info"), 1500);
    ASSERT_EQ(toasts().size(), 2);
    QPointer<ToastNotification> first, second;
    for (auto* toast : toasts()) (toast->message() == QStringLiteral("first") ? first : second) = toast;
    ASSERT_TRUE(first && second);
    // Stacked, the later above the earlier, both centred.
    EXPECT_EQ(second->y() + second->height() + ToastManager::kSpacing, first->y());
    EXPECT_LE(std::abs(first->geometry().center().x() - second->geometry().center().x()), 1);

    // Looked at between the two durations, in timer order, however late the loop runs.
    bool first_closed = false;
    bool second_shown = false;
    test::TimerMark between(std::chrono::milliseconds(700), [&] {
        first_closed = first.isNull() || !first->isVisible();
        second_shown = !second.isNull() && second->isVisible();
    });
    ASSERT_TRUE(between.wait());
    ASSERT_TRUE(first_closed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 10000));
    EXPECT_TRUE(second_shown);
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.isNull(); }, 10000));
}

TEST_F(ToastFixture, PressClosesAtOnceAndRunsTheClickAction) {
    int clicks = 0;
    ToastManager::instance().show_toast(QStringLiteral("Sync conflict"), QStringLiteral("warning"), 3000,
                                        [&] { ++clicks; });
    QPointer<ToastNotification> toast = toasts().first();
    QTest::mousePress(toast, Qt::RightButton);
    EXPECT_FALSE(toast->isVisible());
    EXPECT_EQ(clicks, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toast.isNull(); }, 10000));
    EXPECT_EQ(clicks, 1);
}

TEST_F(ToastFixture, TypeSelectsTheBorderColour) {
    EXPECT_EQ(ToastNotification::border_color(QStringLiteral("info")), Colors::ACCENT);
    EXPECT_EQ(ToastNotification::border_color(QStringLiteral("success")), Colors::SUCCESS);
    EXPECT_EQ(ToastNotification::border_color(QStringLiteral("warning")), Colors::WARNING);
    EXPECT_EQ(ToastNotification::border_color(QStringLiteral("error")), Colors::DANGER);
    EXPECT_EQ(ToastNotification::border_color(QStringLiteral("fatal")), Colors::ACCENT);

    ToastManager::instance().show_toast(QStringLiteral("SFTP error"), QStringLiteral("error"), 5000);
    ToastNotification* toast = toasts().first();
    EXPECT_EQ(toast->duration_ms(), 5000);
    auto* container = toast->findChild<QWidget*>(QStringLiteral("ToastContainer"));
    ASSERT_NE(container, nullptr);
    EXPECT_TRUE(container->styleSheet().contains(QStringLiteral("2px solid %1").arg(Colors::DANGER)));
}

TEST_F(ToastFixture, NewToastTakesTheNewPalette) {
    Colors::apply_palette(QStringLiteral("violet"), QStringLiteral("light"));
    ToastManager::instance().show_toast(QStringLiteral("after palette change"));
    Colors::apply_palette(QStringLiteral("amber"));
    auto* container = toasts().first()->findChild<QWidget*>(QStringLiteral("ToastContainer"));
    EXPECT_TRUE(container->styleSheet().contains(QStringLiteral("#f5f3ff")));  // violet light surface
    EXPECT_TRUE(container->styleSheet().contains(QStringLiteral("#7c3aed")));  // its accent
}

TEST_F(ToastFixture, MessageIsPlainTextOnOneLineWhileItFits) {
    const QString message = QStringLiteral("Connection to <b>prod</b> failed: refused");
    ToastManager::instance().show_toast(message, QStringLiteral("error"));
    ToastNotification* toast = toasts().first();
    auto* label = toast->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), message);
    EXPECT_GE(toast->width(), label->fontMetrics().horizontalAdvance(message));
}

TEST_F(ToastFixture, ALongMessageWrapsWithinTheWindow) {
    const QString words = QStringLiteral("Connection to prod failed: ") +
                          QStringLiteral("the server closed the connection while the upload was running; ").repeated(4);
    const QString one_word = QStringLiteral("/srv/") + QString(300, QLatin1Char('x'));
    for (const QString& message : {words, one_word}) {
        SCOPED_TRACE(message.left(20).toStdString());
        for (auto* old : toasts()) delete old;
        ToastManager::instance().show_toast(message, QStringLiteral("error"));
        ASSERT_EQ(toasts().size(), 1);
        ToastNotification* toast = toasts().first();
        auto* label = toast->findChild<QLabel*>();
        EXPECT_EQ(toast->message(), message);
        EXPECT_LE(toast->width(), window.width() - 2 * ToastManager::kSideMargin);
        EXPECT_GE(toast->x(), window.mapToGlobal(QPoint(0, 0)).x());
        const QStringList lines = label->text().split(QLatin1Char('\n'));
        EXPECT_GT(lines.size(), 1);
        for (const QString& line : lines) EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->width());
        // Nothing of the message is lost at the breaks.
        EXPECT_EQ(QString(label->text()).remove(QLatin1Char('\n')).remove(QLatin1Char(' ')),
                  QString(message).remove(QLatin1Char(' ')));
        // Every line shows: the label is as tall as its lines.
        EXPECT_GE(label->height(), lines.size() * label->fontMetrics().lineSpacing());
    }
}

TEST_F(ToastFixture, ToastsStackAndCloseTheGapWhenOneGoes) {
    ToastManager::instance().show_toast(QStringLiteral("first"), QStringLiteral("success"));
    ToastManager::instance().show_toast(QStringLiteral("second"), QStringLiteral("warning"));
    ToastManager::instance().show_toast(QStringLiteral("third"), QStringLiteral("error"));
    QHash<QString, QPointer<ToastNotification>> by_message;
    for (auto* toast : toasts()) by_message.insert(toast->message(), toast);
    ASSERT_EQ(by_message.size(), 3);
    const QRect parent_rect(window.mapToGlobal(QPoint(0, 0)), window.size());
    EXPECT_EQ(by_message["first"]->pos(), ToastManager::toast_position(parent_rect, by_message["first"]->size()));
    for (const auto& [a, b] : {std::pair{"first", "second"}, {"first", "third"}, {"second", "third"}}) {
        EXPECT_FALSE(by_message[a]->geometry().intersects(by_message[b]->geometry())) << a << " " << b;
        EXPECT_GT(by_message[a]->y(), by_message[b]->y()) << "the later stands higher";
    }
    QTest::mousePress(by_message["first"], Qt::LeftButton);
    EXPECT_EQ(by_message["second"]->pos(), ToastManager::toast_position(parent_rect, by_message["second"]->size()));
    EXPECT_EQ(by_message["third"]->y() + by_message["third"]->height() + ToastManager::kSpacing,
              by_message["second"]->y());
}

}  // namespace
