#include "dialog_test_support.h"

#include <QDialog>
#include <QMessageBox>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace marivelt::testing {
namespace {

// A helper whose window never comes fails the test, and closes the dialogs that are up and
// those that show after it gave up, so that none waits in exec() for ever.
TEST(ModalHelperTest, AHelperThatGivesUpFailsTheTestAndClosesEveryModalThatShows) {
    QDialog shown_meanwhile;
    QDialog shown_later;
    int first = -1;
    int second = -1;
    EXPECT_NONFATAL_FAILURE(
        {
            on_next<QMessageBox>([](QMessageBox*) {}, nullptr, 200);
            first = shown_meanwhile.exec();
            second = shown_later.exec();
        },
        "no QMessageBox appeared");
    EXPECT_EQ(first, QDialog::Rejected);
    EXPECT_EQ(second, QDialog::Rejected);
}

}  // namespace
}  // namespace marivelt::testing
