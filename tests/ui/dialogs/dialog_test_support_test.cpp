#include "dialog_test_support.h"

#include <QDialog>
#include <QMessageBox>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <new>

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

// The dialog a helper skips may be gone by the time the next one shows, and a dialog built in
// its place takes its address (as two sibling calls' stack objects do): that one is the next.
TEST(ModalHelperTest, ADialogBuiltWhereTheSkippedOneStoodIsTheNext) {
    alignas(QDialog) std::byte place[sizeof(QDialog)];
    auto* skipped = new (place) QDialog();
    bool taken = false;
    on_next<QDialog>(
        [&](QDialog* dialog) {
            taken = true;
            dialog->accept();
        },
        skipped);
    skipped->~QDialog();
    auto* next = new (place) QDialog();
    ASSERT_EQ(static_cast<void*>(next), static_cast<void*>(skipped));
    EXPECT_EQ(next->exec(), QDialog::Accepted);
    EXPECT_TRUE(taken);
    next->~QDialog();
}

}  // namespace
}  // namespace marivelt::testing
