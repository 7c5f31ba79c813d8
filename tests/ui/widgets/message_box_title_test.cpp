#include "ui/widgets/message_box_title.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

// A short question under a longer title, with the check box the close question carries: the
// box is wide enough for its whole title beside the title bar's buttons.
TEST(MessageBoxTitle, AShortQuestionGetsAWindowWideEnoughForItsTitle) {
    const QString title = QStringLiteral("Close Connection — a title longer than its question");
    QMessageBox box(QMessageBox::Question, title, QStringLiteral("Disconnect?"), QMessageBox::Yes | QMessageBox::No);
    box.setCheckBox(new QCheckBox(QStringLiteral("Don't ask again"), &box));
    QFont bold = QApplication::font();
    bold.setBold(true);
    const int title_width = QFontMetrics(bold).horizontalAdvance(title);

    fit_window_title(box);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_GE(box.width(), title_width + 150);
    // The box's own parts are still there and shown.
    EXPECT_TRUE(box.checkBox()->isVisible());
    EXPECT_TRUE(box.button(QMessageBox::No)->isVisible());
    box.close();
}

}  // namespace
