/*
 * Drives a shown SnippetListView with mouse, key and hand-built drag events, menu actions and
 * dialog answers, and checks the list model, the emitted signals and the stored rows. Tests seed
 * snippets, build the view with make_list(), act, and after a change call settle() before reading
 * the model, because a rebuild may still be pending. Handlers for dialogs and popups are
 * registered before the action that opens them, since that action returns only once the dialog has
 * closed. Stored data is read separately from the model, so a write and its redisplay can be told
 * apart.
 */
#include "ui/vault/snippets/snippet_list_view.h"

#include "support/timer_mark.h"
#include "ui/dialogs/dialog_test_support.h"
#include "ui/vault/snippet_list_test_support.h"
#include "ui/vault/snippets/snippet_confirm_dialog.h"
#include "ui/vault/snippets/snippet_editor.h"
#include "ui/vault/snippets/snippet_item.h"
#include "ui/vault/snippets/snippet_package_editor.h"
#include "ui/vault/snippets/snippet_variable_dialog.h"
#include "ui/vault/vault_view_support.h"
#include "ui/widgets/empty_state.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSignalSpy>

using namespace marivelt;
using namespace marivelt::test;
using marivelt::testing::on_next_modal;

namespace {

// The view is a local of the test body and gets *snippets at construction, so it is destroyed
// before the fixture that owns the services.
class SnippetListTest : public SnippetServices {
protected:
    // The fixed size matters because the tests aim at real coordinates: with the few rows a test
    // adds, a point 3 pixels above the bottom of the viewport lies below the last row, which the
    // click and drop tests rely on.
    std::unique_ptr<SnippetListView> make_list(bool locked = false) {
        auto list = std::make_unique<SnippetListView>(*snippets, locked);
        list->resize(700, 900);
        list->show();
        // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
        // do not compile in a function that returns one.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(list.get()));
        return list;
    }

    // Sets the search and runs the listing the search delay would run.
    static void search(SnippetListView& list, const QString& text) {
        list.search_field()->setText(text);
        list.refresh();
        settle(list);
    }

    // Dereferences the result of get_snippet() unchecked, as sort_order() does, so the id must
    // still be stored. An unset time reads as an empty string.
    QString updated_at(std::int64_t id) { return snippets->get_snippet(id)->updated_at.value_or(QString()); }
    // An unset order reads as -1, which cannot be mistaken for the numbers from 0 upwards that the
    // tests expect.
    int sort_order(std::int64_t id) { return snippets->get_snippet(id)->sort_order.value_or(-1); }
};

}  // namespace

// The package exists before any snippet does, which shows that the empty state depends on snippets
// alone. It gives way once a snippet is listed, stays away for a search without matches, and
// returns for a selected package that holds nothing.
TEST_F(SnippetListTest, EmptyStateOnlyWithoutSnippetsAndWithoutSearch) {
    const std::int64_t empty_package = add_package("Empty");
    auto list = make_list();
    EXPECT_TRUE(list->empty_state()->isVisible());
    EXPECT_FALSE(list->rows()->isVisible());
    EXPECT_NE(button_named(list->empty_state(), "+ New Snippet"), nullptr);

    add_snippet("restart-nginx");
    list->refresh();
    settle(*list);
    EXPECT_FALSE(list->empty_state()->isVisible());
    EXPECT_EQ(shown_names(*list->model()), QStringList{"restart-nginx"});

    search(*list, "  no such thing ");
    EXPECT_FALSE(list->empty_state()->isVisible()) << "a search without matches shows a blank list";
    EXPECT_TRUE(list->rows()->isVisible());
    EXPECT_EQ(list->model()->rowCount(), 0);

    // The search is cleared first, because an active one keeps the empty state hidden and the last
    // check would fail. The two filter entries are "All packages" and the package added at the
    // start.
    search(*list, "");
    QComboBox* filter = list->package_filter();
    ASSERT_EQ(filter->count(), 2);
    EXPECT_EQ(filter->itemText(0), "All packages");
    // findData() compares variants, so the id is wrapped explicitly as qlonglong: std::int64_t is
    // plain long on some platforms and would give a variant of another type.
    filter->setCurrentIndex(filter->findData(QVariant::fromValue<qlonglong>(empty_package)));
    settle(*list);
    EXPECT_TRUE(list->empty_state()->isVisible()) << "a package without snippets";
}

TEST_F(SnippetListTest, RowsCarryTheirTagsPillsAndPreview) {
    // The script has 200 characters with a line break at index 5. Its preview is cut to 80: five
    // x, the break turned into a blank, then 74 x. The tags go in backwards so that insertion
    // order cannot pass for sorting.
    add_snippet("tagged", 0, QString(200, QLatin1Char('x')).replace(5, 1, QLatin1Char('\n')), std::nullopt,
                {"e", "d", "c", "b", "a"});
    auto list = make_list();
    ASSERT_EQ(list->model()->rowCount(), 1);
    const Snippet& row = list->model()->snippet(0);
    // The first three tags get a pill each and the rest share a counter: five tags leave 5 - 3 =
    // 2, hence "+2". Exactly three tags, checked below, get no counter.
    EXPECT_EQ(SnippetItem::pill_texts(*row.tags), QStringList({"a", "b", "c", "+2"})) << "tags come sorted by name";
    EXPECT_EQ(SnippetItem::preview(row.script), QString("xxxxx ") + QString(74, QLatin1Char('x')));
    EXPECT_EQ(SnippetItem::preview(""), "—");
    EXPECT_EQ(SnippetItem::pill_texts({"a", "b", "c"}), QStringList({"a", "b", "c"}));
    // A label that is not a usable colour falls back to the grey strip, while a valid one is
    // passed through unchanged.
    Snippet odd;
    odd.color_label = "not a colour";
    EXPECT_EQ(SnippetItem::strip_color(odd), "#6c757d");
    odd.color_label = "#22c55e";
    EXPECT_EQ(SnippetItem::strip_color(odd), "#22c55e");
    list->rows()->viewport()->repaint();  // the row paints without a fault
}

TEST_F(SnippetListTest, AClickWithoutADragSelectsTheSnippet) {
    add_snippet("one", 0);
    const std::int64_t two = add_snippet("two", 1);
    auto list = make_list();
    // The spy is connected before the click, since it records only what is emitted after its
    // construction.
    QSignalSpy selected(list.get(), &SnippetListView::snippet_selected);
    SnippetRowsView& rows = *list->rows();
    QTest::mouseClick(rows.viewport(), Qt::LeftButton, {}, row_rect(rows, 1).center());
    ASSERT_EQ(selected.count(), 1);
    // The signal carries the snippet's id and not its row number: row 1 is clicked and the id of
    // "two" arrives.
    EXPECT_EQ(selected[0][0].toInt(), two);
    QTest::mouseClick(rows.viewport(), Qt::LeftButton, {}, QPoint(50, rows.viewport()->height() - 3));
    EXPECT_EQ(selected.count(), 1) << "below the rows is no row";
}

TEST_F(SnippetListTest, KeystrokesListOnceAfterThePause) {
    add_snippet("alpha");
    add_snippet("beta");
    auto list = make_list();
    // Building the view has already listed once, so the checks compare against this count and not
    // against zero.
    const int before = list->rebuild_count();
    QTest::keyClicks(list->search_field(), "alp");
    int while_typing = -1;
    // Samples the count 100 ms after the last key while the event loop runs, so the search delay
    // must be longer than that. The start value -1 would reveal a sample that was never taken.
    test::TimerMark still_typing(std::chrono::milliseconds(100), [&] { while_typing = list->rebuild_count(); });
    ASSERT_TRUE(still_typing.wait());
    EXPECT_EQ(while_typing, before) << "still typing";
    // The 10 seconds only bound a failing run, as the wait ends when the count rises. Settling
    // afterwards gives a surplus rebuild the chance to appear before the exact count: three keys,
    // one listing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->rebuild_count() > before; }, 10000));
    settle(*list);
    EXPECT_EQ(list->rebuild_count(), before + 1);
    EXPECT_EQ(shown_names(*list->model()), QStringList{"alpha"});
}

// "beta" is stored between the alphas and hidden by the search, so the visible rows 0, 1, 2 hold
// the stored numbers 0, 2, 3. A reorder then has to renumber the visible rows without touching the
// hidden one.
TEST_F(SnippetListTest, ReorderNumbersOnlyTheShownRowsAndStampsOnlyTheMovedOnes) {
    const std::int64_t a1 = add_snippet("alpha-1", 0);
    const std::int64_t beta = add_snippet("beta", 1);
    const std::int64_t a2 = add_snippet("alpha-2", 2);
    const std::int64_t a3 = add_snippet("alpha-3", 3);
    auto list = make_list();
    search(*list, "alpha");
    ASSERT_EQ(shown_names(*list->model()), QStringList({"alpha-1", "alpha-2", "alpha-3"}));
    SnippetRowsView& rows = *list->rows();
    const QByteArray payload_a3 = snippet_id_payload(a3);

    // An old fixed time makes each later stamp recognisable, even when the test runs within a
    // single second of the clock.
    db.execute("UPDATE snippets SET updated_at = '2000-01-01 00:00:00'");
    // Above the first row: to the start.
    ASSERT_TRUE(drop_snippet(rows, QPoint(50, 2), payload_a3));
    settle(*list);
    EXPECT_EQ(shown_names(*list->model()), QStringList({"alpha-3", "alpha-1", "alpha-2"}));
    // alpha-3 goes from 3 to 0 and alpha-1 from 0 to 1, so both are stamped. alpha-2 slides from
    // row 1 to row 2, but its stored number was 2 already, so it is not written. Numbers count
    // visible rows only, which is why alpha-1 and the hidden beta may now share the 1.
    EXPECT_EQ(sort_order(a3), 0);
    EXPECT_EQ(sort_order(a1), 1);
    EXPECT_EQ(sort_order(a2), 2);
    EXPECT_EQ(sort_order(beta), 1) << "hidden by the search: keeps its number";
    EXPECT_NE(updated_at(a3), "2000-01-01 00:00:00");
    EXPECT_NE(updated_at(a1), "2000-01-01 00:00:00");
    EXPECT_EQ(updated_at(a2), "2000-01-01 00:00:00") << "its place did not change";
    EXPECT_EQ(updated_at(beta), "2000-01-01 00:00:00");

    // One drop and the order expected after it. The point is a function because row rectangles
    // have to be measured when the case runs, after earlier cases have moved the rows.
    struct Case {
        const char* name;
        std::function<QPoint()> point;
        QByteArray payload;
        QStringList order;
    };
    // The cases build on each other and cannot be shuffled: each starts from the order the
    // previous one left, the first from alpha-3, alpha-1, alpha-2. In the third case the lower row
    // is alpha-2 itself, so its own place is the target and nothing moves. In the fourth, alpha-1
    // takes the place of row 2 and the other two move up. The last two payloads are refused
    // without a change.
    const std::vector<Case> cases = {
        {"onto itself", [&] { return row_rect(rows, 0).center(); }, payload_a3, {"alpha-3", "alpha-1", "alpha-2"}},
        {"below the last row: to the end",
         [&] { return QPoint(50, rows.viewport()->height() - 3); },
         payload_a3,
         {"alpha-1", "alpha-2", "alpha-3"}},
        {"between two rows: the lower one's place",
         [&] { return QPoint(50, row_rect(rows, 1).top() + 1); },
         snippet_id_payload(a2),
         {"alpha-1", "alpha-2", "alpha-3"}},
        {"the gap above the last row",
         [&] { return QPoint(50, row_rect(rows, 2).top() + 1); },
         snippet_id_payload(a1),
         {"alpha-2", "alpha-3", "alpha-1"}},
        {"not a decimal id",
         [&] { return row_rect(rows, 0).center(); },
         QByteArray("1x"),
         {"alpha-2", "alpha-3", "alpha-1"}},
        {"a snippet not shown",
         [&] { return row_rect(rows, 0).center(); },
         snippet_id_payload(beta),
         {"alpha-2", "alpha-3", "alpha-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The times are reset for each case, otherwise stamps from an earlier move would be
        // counted as writes of this one.
        db.execute("UPDATE snippets SET updated_at = '2000-01-01 00:00:00'");
        const QStringList before = shown_names(*list->model());
        // The return value is left unchecked because the list mixes drops that move a row with
        // drops that must do nothing; the resulting order decides.
        drop_snippet(rows, c.point(), c.payload);
        settle(*list);
        EXPECT_EQ(shown_names(*list->model()), c.order);
        EXPECT_EQ(list->model()->drop_highlight(), -1);
        // An unchanged order must also mean no write at all, so the count of rows with another
        // time has to be 0. Cases that move a row skip this check.
        if (before == c.order) {
            const auto stamped = db.fetchone("SELECT COUNT(*) FROM snippets WHERE updated_at <> '2000-01-01 00:00:00'");
            EXPECT_EQ((*stamped)[0].to_int(), 0) << "nothing written";
        }
    }
    EXPECT_EQ(sort_order(beta), 1);
}

TEST_F(SnippetListTest, DragOverTintsTheTargetRowAndLeavingClearsIt) {
    add_snippet("one", 0);
    add_snippet("two", 1);
    auto list = make_list();
    SnippetRowsView& rows = *list->rows();
    // The event keeps a pointer to the mime data and does not own it, so the data is a local that
    // outlives the event.
    QMimeData mime;
    mime.setData(QString::fromLatin1(SNIPPET_ID_MIME), "1");
    QDragEnterEvent enter(row_rect(rows, 1).center(), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Drag events go to the viewport, which is the widget a scroll area receives them on. The
    // highlight is a row number, with -1 for none.
    QApplication::sendEvent(rows.viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(list->model()->drop_highlight(), 1);
    QDragLeaveEvent leave;
    QApplication::sendEvent(rows.viewport(), &leave);
    EXPECT_EQ(list->model()->drop_highlight(), -1);

    // Same payload under another format: acceptance depends on the mime type and not on whether
    // the content looks like an id.
    QMimeData other;
    other.setData("application/x-marivelt-host-id", "1");
    QDragEnterEvent foreign(row_rect(rows, 1).center(), Qt::MoveAction, &other, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(rows.viewport(), &foreign);
    EXPECT_FALSE(foreign.isAccepted()) << "only snippet drags";
}

// A drag started from a row: a drop while it runs (inside QDrag::exec's own loop) writes
// the order but leaves the rows the drag came from in place until the drag is over.
TEST_F(SnippetListTest, ADropDuringTheDragWaitsWithItsRebuildUntilTheDragEnds) {
    const std::int64_t first = add_snippet("first", 0);
    add_snippet("second", 1);
    auto list = make_list();
    SnippetRowsView& rows = *list->rows();
    QStringList rows_inside;
    QStringList stored_inside;
    bool held = false;
    // Runs inside the drag, at the moment it is reported as started, and drops "first" on row 1.
    // The later report that the drag has ended is ignored, otherwise a second drop would follow.
    // The results are only recorded here and checked once the drag is over.
    QObject::connect(&rows, &SnippetRowsView::drag_running_changed, [&](bool running) {
        if (!running) return;
        drop_snippet(rows, row_rect(rows, 1).center(), snippet_id_payload(first));
        // Lets the event loop run for a moment, so that a rebuild which wrongly did not wait would
        // show in the names read next.
        QTest::qWait(20);
        rows_inside = shown_names(*list->model());
        stored_inside = stored_names();
        held = list->rebuild_pending();
    });
    const QPoint press = row_rect(rows, 0).center();
    QTest::mousePress(rows.viewport(), Qt::LeftButton, {}, press);
    // Moves exactly the distance at which a drag begins. The event is built by hand because it has
    // to report the left button as held: NoButton as the cause of the move, LeftButton as the
    // state.
    const QPoint moved = press + QPoint(0, SnippetRowsView::DRAG_DISTANCE);
    QMouseEvent move(QEvent::MouseMove, QPointF(moved), QPointF(rows.viewport()->mapToGlobal(moved)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(rows.viewport(), &move);
    EXPECT_EQ(stored_inside, QStringList({"second", "first"})) << "the drop was written at once";
    EXPECT_EQ(rows_inside, QStringList({"first", "second"})) << "no rebuild while the drag runs";
    EXPECT_TRUE(held);
    // The drag has run to its end within sendEvent(), so the recorded values are complete here.
    // The rebuild that was held back happens while settling.
    EXPECT_FALSE(rows.drag_running());
    settle(*list);
    EXPECT_EQ(shown_names(*list->model()), QStringList({"second", "first"}));
}

TEST_F(SnippetListTest, BuiltLockedOffersOnlyRunsAndRefusesDrops) {
    // The first view is built before any snippet exists, to see the locked empty state, and is
    // destroyed before the rows are added for the second one.
    auto empty = make_list(true);
    EXPECT_TRUE(empty->empty_state()->findChildren<QPushButton*>().isEmpty()) << "no action button";
    empty.reset();

    const std::int64_t a = add_snippet("a", 0);
    add_snippet("b", 1);
    auto list = make_list(true);
    for (QPushButton* button : {list->new_button(), list->packages_button()}) {
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(button->toolTip(), "Vault is locked — enter master password at startup");
    }
    // The entries that change data are missing altogether, not just disabled; the two run entries
    // remain.
    const auto menu = list->build_snippet_menu(a);
    EXPECT_EQ(action_texts(*menu), QStringList({"Run in Terminal", "Run on Multiple Terminals…"}));
    // Dropping "a" below the last row would move it to the end in an unlocked list. Here the drop
    // is refused and the stored order stays a, b.
    EXPECT_FALSE(
        drop_snippet(*list->rows(), QPoint(50, list->rows()->viewport()->height() - 3), snippet_id_payload(a)));
    settle(*list);
    EXPECT_EQ(stored_names(), QStringList({"a", "b"}));

    // Search still works.
    search(*list, "b");
    EXPECT_EQ(shown_names(*list->model()), QStringList{"b"});
}

// Covers the menu path, where "Delete" acts at once; the Delete key in the list asks first.
TEST_F(SnippetListTest, MenuDuplicatesDeletesWithoutAskingAndEdits) {
    const std::int64_t id = add_snippet("restart-nginx", 4);
    const std::int64_t package = add_package("Web");
    auto list = make_list();
    const auto menu = list->build_snippet_menu(id);
    EXPECT_EQ(action_texts(*menu),
              QStringList({"Run in Terminal", "Run on Multiple Terminals…", "-", "Edit", "Duplicate", "-", "Delete"}));
    action_named(*menu, "Duplicate")->trigger();
    settle(*list);
    EXPECT_EQ(shown_names(*list->model()), QStringList({"restart-nginx", "restart-nginx (copy)"}));
    const std::int64_t copy = list->model()->snippet_id(1);
    // The copy is placed behind its source: the source has 4, so the copy gets 5.
    EXPECT_EQ(sort_order(copy), 5);

    // Selects a package that holds neither snippet. If the accepted editor left this filter in
    // place, the renamed copy would not be visible.
    list->package_filter()->setCurrentIndex(list->package_filter()->findData(QVariant::fromValue<qlonglong>(package)));
    on_next_modal([&](QWidget* modal) {
        auto* editor = qobject_cast<SnippetEditor*>(modal);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->windowTitle(), "Edit Snippet");
        editor->name_field()->setText("reload-nginx");
        button_named(editor, "Save")->click();
    });
    // The menu is a temporary that lives until the end of the statement, long enough for trigger()
    // to open the editor and return after Save.
    action_named(*list->build_snippet_menu(copy), "Edit")->trigger();
    settle(*list);
    EXPECT_EQ(list->package_filter()->currentText(), "All packages") << "an accepted editor resets the filter";
    EXPECT_EQ(shown_names(*list->model()), QStringList({"restart-nginx", "reload-nginx"}));

    action_named(*list->build_snippet_menu(copy), "Delete")->trigger();
    settle(*list);
    EXPECT_EQ(stored_names(), QStringList{"restart-nginx"});
    // A snippet gone meanwhile: nothing happens.
    action_named(*list->build_snippet_menu(copy), "Duplicate")->trigger();
    action_named(*list->build_snippet_menu(copy), "Delete")->trigger();
    settle(*list);
    EXPECT_EQ(stored_names(), QStringList{"restart-nginx"});
}

// One package goes through its whole life, so the steps depend on their order. Renaming and
// deleting need a selected package, which is why both entries start out disabled under "All
// packages".
TEST_F(SnippetListTest, PackagesAreCreatedSelectedRenamedAndDeletedAfterTheQuestion) {
    auto list = make_list();
    auto menu = list->build_packages_menu();
    EXPECT_EQ(action_texts(*menu), QStringList({"New package…", "Rename package…", "Delete package…"}));
    EXPECT_FALSE(action_named(*menu, "Rename package…")->isEnabled());
    EXPECT_FALSE(action_named(*menu, "Delete package…")->isEnabled());

    on_next_modal([&](QWidget* modal) {
        auto* editor = qobject_cast<SnippetPackageEditor*>(modal);
        ASSERT_NE(editor, nullptr);
        // The blanks around the name are dropped on saving, as the filter shows "Nginx".
        editor->name_field()->setText("  Nginx ");
        button_named(editor, "Save")->click();
    });
    action_named(*menu, "New package…")->trigger();
    EXPECT_EQ(list->package_filter()->currentText(), "Nginx") << "the new package is selected";
    const std::int64_t package = list->package_filter()->currentData().toLongLong();
    add_snippet("inside", 0, {}, package);
    add_snippet("outside", 1);

    menu = list->build_packages_menu();
    EXPECT_TRUE(action_named(*menu, "Rename package…")->isEnabled());
    on_next_modal([&](QWidget* modal) {
        auto* editor = qobject_cast<SnippetPackageEditor*>(modal);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->name_field()->text(), "Nginx");
        // The ampersand is a deliberate choice: Qt reads it as a shortcut mark in many texts, yet
        // the filter and the delete question must show it literally.
        editor->name_field()->setText("Web & proxy");
        button_named(editor, "Save")->click();
    });
    action_named(*menu, "Rename package…")->trigger();
    settle(*list);
    EXPECT_EQ(list->package_filter()->currentText(), "Web & proxy");
    EXPECT_EQ(shown_names(*list->model()), QStringList{"inside"});

    // "No" comes first so that the package is still there for the "Yes" round: one package remains
    // after the first pass, none after the second.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        QString text;
        bool no_is_default = false;
        on_next_modal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), "Delete Package");
            text = box->text();
            no_is_default = box->defaultButton() == box->button(QMessageBox::No);
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        action_named(*list->build_packages_menu(), "Delete package…")->trigger();
        settle(*list);
        EXPECT_EQ(text,
                  "Delete package \"Web & proxy\"?\n\nSnippets inside will remain (they become "
                  "uncategorized). This action cannot be undone.");
        EXPECT_TRUE(no_is_default);
        EXPECT_EQ(snippets->list_packages().size(), yes ? 0u : 1u);
    }
    EXPECT_EQ(list->package_filter()->currentText(), "All packages");
    EXPECT_EQ(list->package_filter()->count(), 1);
    EXPECT_EQ(shown_names(*list->model()), QStringList({"inside", "outside"}));
    // Deleting the package keeps its snippet and clears the reference. Row 0 is "inside", which
    // has order 0.
    EXPECT_EQ(snippets->get_snippet(list->model()->snippet_id(0))->package_id, std::nullopt);
}

TEST_F(SnippetListTest, RunsEmitTheFinalTextAfterBothQuestions) {
    Snippet snippet;
    snippet.name = "ping";
    snippet.script = "ping -c {{count}} {{host}}";
    snippet.run_as_sudo = true;
    const std::int64_t id = snippets->create_snippet(snippet);
    auto list = make_list();
    QSignalSpy runs(list.get(), &SnippetListView::snippet_run_requested);
    QSignalSpy broadcasts(list.get(), &SnippetListView::snippet_broadcast_requested);

    QString target;
    // Arms the answers for one run, so it is called before each trigger. The handlers run after
    // this lambda has returned, so `run` is captured by value, while `target` belongs to the test
    // body and can be captured by reference.
    const auto answer = [&](bool run) {
        on_next_modal([&, run](QWidget* modal) {
            ASSERT_NE(qobject_cast<SnippetVariableDialog*>(modal), nullptr);
            marivelt::testing::field(modal, "Value for count")->setText("3");
            marivelt::testing::field(modal, "Value for host")->setText("web");
            button_named(modal, "Apply")->click();
            // Registered from within the first handler, because the confirmation opens only after
            // the variable dialog has closed with its values.
            on_next_modal(
                [&, run](QWidget* confirm) {
                    ASSERT_NE(qobject_cast<SnippetConfirmDialog*>(confirm), nullptr);
                    for (QLabel* label : confirm->findChildren<QLabel*>()) {
                        if (label->text().startsWith("Target: ")) target = label->text();
                    }
                    button_named(confirm, run ? "Run" : "Cancel")->click();
                },
                modal);
        });
    };
    answer(true);
    action_named(*list->build_snippet_menu(id), "Run in Terminal")->trigger();
    ASSERT_EQ(runs.count(), 1);
    EXPECT_EQ(runs[0][0].toString(), "sudo ping -c 3 web");
    EXPECT_EQ(target, "Target: active terminal");

    answer(true);
    // Same questions and same final text as a single run, but sent through the broadcast signal.
    // The confirmation names another target, since the terminals are picked afterwards.
    action_named(*list->build_snippet_menu(id), "Run on Multiple Terminals…")->trigger();
    ASSERT_EQ(broadcasts.count(), 1);
    EXPECT_EQ(broadcasts[0][0].toString(), "sudo ping -c 3 web");
    EXPECT_EQ(target, "Target: several terminals (chosen next)");

    answer(false);
    action_named(*list->build_snippet_menu(id), "Run in Terminal")->trigger();
    EXPECT_EQ(runs.count(), 1) << "cancelled in the confirmation";

    // No answer is armed here: for a missing snippet no dialog may open and nothing may be
    // emitted.
    snippets->delete_snippet(id);
    action_named(*list->build_snippet_menu(id), "Run in Terminal")->trigger();
    EXPECT_EQ(runs.count(), 1) << "a snippet gone meanwhile runs nothing";
}

TEST_F(SnippetListTest, ADatabaseFailureIsLoggedAndTheRowsStay) {
    const std::int64_t id = add_snippet("kept", 0);
    add_snippet("kept too", 1);
    auto list = make_list();
    ASSERT_EQ(list->model()->rowCount(), 2);
    // With the table renamed, statements that name it fail. A failed listing must leave the old
    // rows in place instead of showing an empty list.
    db.execute("ALTER TABLE snippets RENAME TO snippets_gone");
    list->refresh();
    settle(*list);
    EXPECT_EQ(shown_names(*list->model()), QStringList({"kept", "kept too"}));
    QSignalSpy runs(list.get(), &SnippetListView::snippet_run_requested);
    for (const char* entry : {"Run in Terminal", "Duplicate", "Delete"}) {
        action_named(*list->build_snippet_menu(id), entry)->trigger();
    }
    // The drop itself is accepted, as its payload and position are valid; only the write behind it
    // fails, and the visible order stays as it was.
    ASSERT_TRUE(
        drop_snippet(*list->rows(), QPoint(50, list->rows()->viewport()->height() - 3), snippet_id_payload(id)));
    settle(*list);
    EXPECT_EQ(runs.count(), 0);
    EXPECT_EQ(shown_names(*list->model()), QStringList({"kept", "kept too"}));
    // The table gets its name back before the view and the fixture are torn down.
    db.execute("ALTER TABLE snippets_gone RENAME TO snippets");
}

TEST_F(SnippetListTest, TheKeyboardMovesRunsOpensTheMenuAndDeletesAfterAsking) {
    add_snippet("alpha", 0);
    const std::int64_t beta = add_snippet("beta", 1);
    add_snippet("gamma", 2);
    auto list = make_list();
    // Key and focus checks need an active window; being exposed is not enough for a widget to hold
    // the focus.
    list->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(list.get()));
    settle(*list);
    SnippetRowsView& rows = *list->rows();
    QSignalSpy runs(list.get(), &SnippetListView::snippet_run_requested);

    // Gaining the focus must also make the first row current, so that the arrow keys have a
    // starting point.
    rows.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows.hasFocus(); }, 10000)) << "the list takes the focus";
    EXPECT_EQ(shown_names(*list->model()).value(rows.currentIndex().row()), "alpha") << "with a current row";
    QTest::keyClick(&rows, Qt::Key_Down);
    QTest::keyClick(&rows, Qt::Key_Down);
    QTest::keyClick(&rows, Qt::Key_Down);  // the last row stays current
    EXPECT_EQ(rows.current_snippet_id(), list->model()->snippet_id(2));
    QTest::keyClick(&rows, Qt::Key_Up);
    EXPECT_EQ(rows.current_snippet_id(), beta);

    // Return runs the current snippet through its confirmation, as "Run in Terminal" does.
    on_next_modal([](QWidget* confirm) {
        ASSERT_NE(qobject_cast<SnippetConfirmDialog*>(confirm), nullptr);
        button_named(confirm, "Run")->click();
    });
    QTest::keyClick(&rows, Qt::Key_Return);
    ASSERT_EQ(runs.count(), 1);
    EXPECT_EQ(runs[0][0].toString(), "echo beta");

    // The menu key opens the row's own menu, with its editing entries.
    QStringList menu_entries;
    // The handler closes the menu after reading it, so that the key press below can return.
    marivelt::testing::on_next_popup([&](QMenu* menu) {
        menu_entries = marivelt::testing::entries(menu);
        menu->close();
    });
    QTest::keyClick(&rows, Qt::Key_Menu);
    EXPECT_TRUE(menu_entries.contains("Edit")) << menu_entries.join(", ").toStdString();

    struct Answer {
        QMessageBox::StandardButton button;
        bool deleted;
    };
    // "No" first, so that the snippet is still there for "Yes". The store is read directly after
    // each answer; the visible list is checked once both rounds are done.
    for (const Answer& answer : {Answer{QMessageBox::No, false}, Answer{QMessageBox::Yes, true}}) {
        QString text;
        marivelt::testing::answer_next_box(answer.button, &text);
        QTest::keyClick(&rows, Qt::Key_Delete);
        EXPECT_EQ(text, "Delete \"beta\"?");
        EXPECT_EQ(snippets->get_snippet(beta).has_value(), !answer.deleted);
    }
    settle(*list);
    EXPECT_EQ(shown_names(*list->model()), QStringList({"alpha", "gamma"}));
}
