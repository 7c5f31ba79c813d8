// The "Trusted Hosts" section: listing, the cut fingerprint, the painted "Delete" and the
// empty state.
#include "ui/vault/activity/known_hosts_view.h"
#include "base/constants.h"
#include "core/database/database.h"
#include "core/records/host_manager.h"
#include "core/records/known_hosts.h"
#include "support/timer_mark.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/theme_manager.h"
#include "ui/vault/activity/known_hosts_delegate.h"
#include "ui/vault/activity/known_hosts_model.h"
#include "ui/vault/vault_page.h"
#include "ui/widgets/empty_state.h"

#include "ui/dialogs/dialog_test_support.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

// Exactly 40 characters, the longest fingerprint shown whole: 7 for "SHA256:" and 33 after it.
const QString FORTY = QStringLiteral("SHA256:0123456789abcdefghijklmnopqrstuvw");

class KnownHostsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.initialize();
        // The cutting test depends on this length, so a change to the constant stops here instead
        // of giving puzzling failures later.
        ASSERT_EQ(FORTY.size(), 40);
    }

    // The view is shown at a fixed size because the tests read visibility, cell positions and
    // painted pixels. The caller owns it and may destroy it early.
    std::unique_ptr<KnownHostsView> make_view(bool locked = false) {
        auto view = std::make_unique<KnownHostsView>(known_hosts, locked);
        view->resize(900, 500);
        view->show();
        // An EXPECT, since ASSERT returns without a value and cannot be used in a function that
        // returns one.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }

    static QString text(const KnownHostsView& view, int row, int column) {
        return view.model()->index(row, column).data().toString();
    }

    // "Delete" is painted by the delegate and is no widget, so there is nothing to call click()
    // on. The point comes from the delegate's own button_rect(), in the coordinates of the table's
    // viewport, where the mouse events are sent.
    static QPoint delete_button_of(const KnownHostsView& view, int row) {
        const QRect cell = view.table()->visualRect(view.model()->index(row, KnownHostsModel::ACTIONS));
        return KnownHostsDelegate::button_rect(cell).center();
    }

    // The colour of the button's fill, clear of its text and its rounded corners.
    static QRgb button_fill_of(const KnownHostsView& view, int row) {
        const QRect cell = view.table()->visualRect(view.model()->index(row, KnownHostsModel::ACTIONS));
        const QRect button = KnownHostsDelegate::button_rect(cell);
        // Three pixels in from the left edge at half height: inside the fill, before the label
        // starts and away from the corners.
        return view.table()->viewport()->grab().toImage().pixel(button.left() + 3, button.center().y());
    }

    // Answers the next question box, remembering its title and text.
    static void answer_next_box(QMessageBox::StandardButton button, QString* seen = nullptr) {
        // Call this before the action that opens the box. Tests also use `seen` as a signal: once
        // it is no longer empty, the box has been found.
        marivelt::testing::on_next_modal([button, seen](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            if (seen) *seen = box->windowTitle() + " | " + box->text();
            box->button(button)->click();
        });
    }

    // Reads the stored keys and not the model, so a test can tell a deleted key from a row that
    // merely vanished.
    int stored_count() { return static_cast<int>(known_hosts.list_all().size()); }

    // Declared in order of use: the file needs the directory and the manager needs the database.
    // Destruction runs the other way round.
    QTemporaryDir dir;
    Database db{dir.filePath("marivelt.db")};
    KnownHostsManager known_hosts{db};
};

TEST_F(KnownHostsViewTest, ListsByHostNameAndCutsFingerprintsPastForty) {
    known_hosts.add_host_key("zeta.example", 22, "ssh-ed25519", FORTY);
    // One character past the limit, 41 in all, so the cell shows the first 40 and "...". The zeta
    // key with exactly 40 stays whole.
    known_hosts.add_host_key("alpha.example", 2222, "ssh-rsa", FORTY + "y");
    known_hosts.add_host_key("alpha.example", 22, "ecdsa-sha2-nistp256", "");
    auto view = make_view();
    ASSERT_EQ(view->model()->rowCount(), 3);
    EXPECT_FALSE(view->empty_state()->isVisible());
    // The two alpha.example keys were added with port 2222 first, yet port 22 is row 0: keys of
    // the same host are ordered by port.
    EXPECT_EQ(text(*view, 0, KnownHostsModel::HOSTNAME), "alpha.example");
    EXPECT_EQ(text(*view, 0, KnownHostsModel::PORT), "22");
    EXPECT_EQ(text(*view, 1, KnownHostsModel::PORT), "2222");
    EXPECT_EQ(text(*view, 1, KnownHostsModel::KEY_TYPE), "ssh-rsa");
    EXPECT_EQ(text(*view, 1, KnownHostsModel::FINGERPRINT), FORTY + "...");
    EXPECT_EQ(text(*view, 2, KnownHostsModel::FINGERPRINT), FORTY);
    EXPECT_EQ(text(*view, 2, KnownHostsModel::HOSTNAME), "zeta.example");
    EXPECT_EQ(view->table()->rowHeight(0), KnownHostsView::ROW_HEIGHT);
    EXPECT_EQ(view->model()->headerData(KnownHostsModel::FINGERPRINT, Qt::Horizontal).toString(), "Fingerprint");
}

// The host, port and key type columns are as wide as their texts in the table's font, at the default
// and the largest interface font size: none of them is drawn cut short while the fingerprint has room.
TEST_F(KnownHostsViewTest, TheShortColumnsHoldTheirWholeTextsAtEveryInterfaceSize) {
    known_hosts.add_host_key("235.48.120.207", 2352, "ssh-ed25519", FORTY);
    known_hosts.add_host_key("web-01.example.org", 22, "ecdsa-sha2-nistp256", FORTY);
    for (const int size : {13, 20}) {
        Colors::apply_palette(QStringLiteral("amber"), QStringLiteral("dark"));
        // The theme goes on the whole application before the view is made, so the view is built
        // and measured with the font size under test.
        ThemeManager().apply_theme(*qApp, QStringLiteral("dark"), QStringLiteral("Inter"), size);
        auto view = make_view();
        // Wide enough to leave the fingerprint column room, which is the condition under which the
        // short columns must not be cut.
        view->resize(1400, 500);
        QApplication::processEvents();
        QTableView* table = view->table();
        const QFontMetricsF metrics(table->font());
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            for (const int column : {KnownHostsModel::HOSTNAME, KnownHostsModel::PORT, KnownHostsModel::KEY_TYPE}) {
                const QString shown = text(*view, row, column);
                // The delegate keeps CELL_PADDING free on both sides, so the text has only the
                // column width less twice that amount.
                EXPECT_LE(metrics.horizontalAdvance(shown),
                          table->columnWidth(column) - 2 * KnownHostsDelegate::CELL_PADDING)
                    << shown.toStdString() << " at " << size << " px";
            }
        }
    }
    // The sheet belongs to the shared application object and would otherwise carry over into the
    // tests that follow.
    qApp->setStyleSheet(QString());
    InterfaceFont::set_size(0);
}

TEST_F(KnownHostsViewTest, EmptyStateUntilAKeyIsStoredAndRefreshShowsIt) {
    auto view = make_view();
    EXPECT_TRUE(view->empty_state()->isVisible());
    EXPECT_FALSE(view->table()->isVisible());
    known_hosts.add_host_key("web.example", 22, "ssh-ed25519", FORTY);
    // The click reloads before it returns, so the checks below need no waiting.
    view->refresh_button()->click();
    EXPECT_FALSE(view->empty_state()->isVisible());
    EXPECT_TRUE(view->table()->isVisible());
    EXPECT_EQ(view->model()->rowCount(), 1);
}

// A key accepted while connecting is stored elsewhere: the view follows without Refresh.
TEST_F(KnownHostsViewTest, AKeyStoredOrReplacedElsewhereShowsWithoutRefresh) {
    auto view = make_view();
    known_hosts.add_host_key("web.example", 22, "ssh-ed25519", FORTY);
    // The view learns of the new key through the event loop, not inside add_host_key(), so the
    // test has to wait for the row.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount() == 1; }, 10000));
    EXPECT_TRUE(view->table()->isVisible());
    EXPECT_EQ(text(*view, 0, KnownHostsModel::FINGERPRINT), FORTY);

    const QString replaced = QStringLiteral("SHA256:new");
    // Same host, port and key type with another fingerprint: the stored key is replaced.
    known_hosts.add_host_key("web.example", 22, "ssh-ed25519", replaced);
    EXPECT_TRUE(QTest::qWaitFor([&] { return text(*view, 0, KnownHostsModel::FINGERPRINT) == replaced; }, 10000));

    // Deleting this single entry brings the empty state back, which also shows that the
    // replacement above did not leave a second key behind.
    known_hosts.delete_by_id(known_hosts.list_all().at(0)["id"].to_int());
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->empty_state()->isVisible(); }, 10000));
    view.reset();
    // A view that is gone is not reloaded.
    known_hosts.add_host_key("late.example", 22, "ssh-ed25519", FORTY);
    // Gives a reload still queued for the destroyed view the chance to run, so that a connection
    // left behind would show up here.
    QCoreApplication::processEvents();
}

TEST_F(KnownHostsViewTest, APaintedDeleteAsksAndYesRemovesTheKeyWithItsTombstone) {
    known_hosts.add_host_key("a.example", 22, "ssh-ed25519", FORTY);
    known_hosts.add_host_key("b.example", 22, "ssh-ed25519", FORTY);
    auto view = make_view();
    EXPECT_EQ(button_fill_of(*view, 0), QColor(Colors::DANGER).rgb());

    QString asked;
    answer_next_box(QMessageBox::No, &asked);
    QTest::mouseClick(view->table()->viewport(), Qt::LeftButton, {}, delete_button_of(*view, 0));
    // The question need not be open when mouseClick() returns, so the test waits until the box has
    // been seen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.isEmpty(); }, 10000));
    EXPECT_EQ(asked,
              "Delete Known Host | Remove this host key? You will be prompted to verify it again on next connection.");
    // After No there is no change to wait for; the short pause lets the answer be handled before
    // the keys are counted.
    QTest::qWait(20);
    EXPECT_EQ(stored_count(), 2);

    answer_next_box(QMessageBox::Yes);
    // The same row is used again: after No, a.example is still row 0.
    QTest::mouseClick(view->table()->viewport(), Qt::LeftButton, {}, delete_button_of(*view, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount() == 1; }, 10000));
    EXPECT_EQ(text(*view, 0, KnownHostsModel::HOSTNAME), "b.example");
    // The trust itself must be gone and not only the row: the same key is now unknown to the
    // manager.
    EXPECT_EQ(known_hosts.verify_host_key("a.example", 22, "ssh-ed25519", FORTY), HostKeyStatus::NOT_FOUND);
    EXPECT_EQ(
        db.fetchone("SELECT COUNT(*) FROM sync_tombstones WHERE entity_type = 'known_hosts'")->values()[0].to_int(), 1);

    // b.example has moved up to row 0. Removing this last key has to swap the table for the empty
    // state.
    answer_next_box(QMessageBox::Yes);
    QTest::mouseClick(view->table()->viewport(), Qt::LeftButton, {}, delete_button_of(*view, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->empty_state()->isVisible(); }, 10000));
    EXPECT_FALSE(view->table()->isVisible());
    EXPECT_EQ(stored_count(), 0);
}

// Enter on the question, as a user does who takes the highlighted answer, keeps the trust.
TEST_F(KnownHostsViewTest, EnterOnTheDeleteQuestionKeepsTheKey) {
    known_hosts.add_host_key("a.example", 22, "ssh-ed25519", FORTY);
    auto view = make_view();
    bool asked = false;
    // Uses its own handler because answer_next_box() clicks a chosen button, while this test needs
    // the default button and the Return key.
    marivelt::testing::on_next_modal([&asked](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        asked = true;
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->standardButton(box->defaultButton()), QMessageBox::No);
        QTest::keyClick(box, Qt::Key_Return);
    });
    QTest::mouseClick(view->table()->viewport(), Qt::LeftButton, {}, delete_button_of(*view, 0));
    // `asked` is set before Return is pressed, so the test also waits until the box has closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked && !QApplication::activeModalWidget(); }, 10000));
    QApplication::processEvents();
    EXPECT_EQ(stored_count(), 1);
    EXPECT_EQ(view->model()->rowCount(), 1);
}

TEST_F(KnownHostsViewTest, TheDeleteKeyOnTheCurrentRowAsksAsTheButtonDoes) {
    known_hosts.add_host_key("a.example", 22, "ssh-ed25519", FORTY);
    known_hosts.add_host_key("b.example", 22, "ssh-ed25519", FORTY);
    auto view = make_view();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QTableView* table = view->table();
    // Focus arriving by Tab must give the table a current row, or the Delete key would have
    // nothing to act on.
    table->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->hasFocus(); }, 10000)) << "the table takes the focus";
    ASSERT_TRUE(table->currentIndex().isValid()) << "with a current row";
    EXPECT_EQ(table->currentIndex().row(), 0);
    // Moves to row 1, so the key removed below has to be the current row's and not simply the
    // first.
    QTest::keyClick(table, Qt::Key_Down);
    ASSERT_EQ(text(*view, table->currentIndex().row(), KnownHostsModel::HOSTNAME), "b.example");

    struct Answer {
        QMessageBox::StandardButton button;
        int left;
    };
    // `left` is the number of keys expected after each answer. No comes first because it keeps
    // both keys, so Yes can then act on the same row.
    for (const Answer& answer : {Answer{QMessageBox::No, 2}, Answer{QMessageBox::Yes, 1}}) {
        QString asked;
        answer_next_box(answer.button, &asked);
        QTest::keyClick(table, Qt::Key_Delete);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.isEmpty(); }, 10000));
        EXPECT_EQ(asked,
                  "Delete Known Host | Remove this host key? You will be prompted to verify it again on next "
                  "connection.");
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount() == answer.left; }, 10000));
        EXPECT_EQ(stored_count(), answer.left);
    }
    EXPECT_EQ(text(*view, 0, KnownHostsModel::HOSTNAME), "a.example");

    auto locked = make_view(true);
    locked->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(locked.get()));
    locked->table()->setFocus(Qt::TabFocusReason);
    // The current row is set directly, so the key press has a target and a missing row cannot be
    // the reason why nothing is deleted.
    locked->table()->setCurrentIndex(locked->model()->index(0, KnownHostsModel::HOSTNAME));
    QString asked;
    // A locked view answers the Delete key with a notice that has an Ok button, not with the
    // question, and the key stays stored.
    answer_next_box(QMessageBox::Ok, &asked);
    QTest::keyClick(locked->table(), Qt::Key_Delete);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.isEmpty(); }, 10000));
    EXPECT_TRUE(asked.startsWith("Vault Locked | ")) << asked.toStdString();
    EXPECT_EQ(stored_count(), 1);
}

TEST_F(KnownHostsViewTest, BuiltLockedDrawsNoDeleteAndAClickThereDoesNothing) {
    known_hosts.add_host_key("a.example", 22, "ssh-ed25519", FORTY);
    auto view = make_view(true);
    // button_rect() only does geometry, so it still gives the place where the button would be,
    // although a locked view does not paint it there.
    const QPoint button = delete_button_of(*view, 0);
    EXPECT_NE(button_fill_of(*view, 0), QColor(Colors::DANGER).rgb());
    bool asked = false;
    // A box that must not appear cannot be waited for, so a timer looks for one 50 ms later. If
    // there is one, it is answered with No, because an open modal box would otherwise hold up the
    // test.
    marivelt::test::TimerMark look(std::chrono::milliseconds(50), [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            asked = true;
            box->button(QMessageBox::No)->click();
        }
    });
    QTest::mouseClick(view->table()->viewport(), Qt::LeftButton, {}, button);
    ASSERT_TRUE(look.wait());
    EXPECT_FALSE(asked);
    EXPECT_EQ(stored_count(), 1);
    // Refresh goes on working in a locked view; only the removal of keys is withheld.
    view->refresh_button()->click();
    EXPECT_EQ(view->model()->rowCount(), 1);
}

TEST_F(KnownHostsViewTest, AFailingDeleteOrReadLeavesTheTableAsItWas) {
    known_hosts.add_host_key("a.example", 22, "ssh-ed25519", FORTY);
    auto view = make_view();
    // Every delete on the table is aborted by SQLite, so the failure comes after the question was
    // answered with Yes.
    db.execute("CREATE TRIGGER refuse BEFORE DELETE ON known_hosts BEGIN SELECT RAISE(ABORT, 'refused'); END");
    bool answered = false;
    marivelt::testing::on_next_modal([&](QWidget* modal) {
        answered = true;
        qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click();
    });
    QTest::mouseClick(view->table()->viewport(), Qt::LeftButton, {}, delete_button_of(*view, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
    // A refused delete changes nothing that could be waited for, so a short pause lets it run its
    // course.
    QTest::qWait(20);
    EXPECT_EQ(view->model()->rowCount(), 1);
    EXPECT_EQ(stored_count(), 1);

    db.execute("DROP TRIGGER refuse");
    // The renamed table makes the read fail. The view must keep its row and stay on the table,
    // since switching to the empty state would claim that no host is trusted.
    db.execute("ALTER TABLE known_hosts RENAME TO known_hosts_gone");
    view->refresh();
    EXPECT_EQ(view->model()->rowCount(), 1);
    EXPECT_TRUE(view->table()->isVisible());
}

TEST_F(KnownHostsViewTest, TheTrustedHostsSectionIsThisViewAndReloadsWithTheOtherSections) {
    HostManager hosts(db);
    VaultPage page(hosts, nullptr, nullptr, nullptr, &known_hosts);
    auto* view = qobject_cast<KnownHostsView*>(page.section("known_hosts"));
    ASSERT_NE(view, nullptr);
    // Stored after the page has built its view, so the model is still empty and any row must come
    // from a later reload.
    known_hosts.add_host_key("web.example", 22, "ssh-ed25519", FORTY);
    page.go_to_section("known_hosts");
    // No events have run since the key was stored, so the view's own update has not arrived yet
    // and a row here could only come from entering the section.
    EXPECT_EQ(view->model()->rowCount(), 0) << "entering the section does not reload it";
    page.refresh_sections();
    EXPECT_EQ(view->model()->rowCount(), 1);
}

}  // namespace
