// The host list over a real database file: which hosts it selects, how drops reorder and
// regroup them, what a locked vault leaves of its menus, and when it rebuilds.
#include "core/connections/connection_pool.h"
#include "ui/vault/hosts/filter_bar.h"
#include "ui/vault/hosts/filter_chip.h"
#include "ui/vault/hosts/host_selection.h"
#include "ui/vault/vault_view_support.h"
#include "ui/widgets/empty_state.h"

#include "ui/vault/host_list_test_support.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>

using namespace marivelt;
using marivelt::test::centre_of_row;
using marivelt::test::drop_on;
using marivelt::test::settle;
using marivelt::test::shown_rows;

namespace {

std::int64_t add_tag(HostManager& hosts, const QString& name) {
    Tag tag;
    tag.name = name;
    return hosts.create_tag(tag);
}

// Keeps the order of the rows, so comparing the result with a list of ids checks the sorting as
// well as the selection.
std::vector<std::int64_t> ids_of(const std::vector<HostRow>& rows) {
    std::vector<std::int64_t> ids;
    for (const HostRow& row : rows) ids.push_back(row.id);
    return ids;
}

// Separators are left out, so the expected lists name only what can be chosen, in menu order.
QStringList entries(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions()) {
        if (!action->isSeparator()) texts << action->text();
    }
    return texts;
}

}  // namespace

// Selection is tested on the services alone, with no widget and no event loop to wait for.
class HostSelection : public test::HostListServices {};

TEST_F(HostSelection, SearchProtocolsAndTagsCombineAndTheNarrowListingFollowsListHosts) {
    const std::int64_t group = add_group("prod");
    // The last argument is the order number: A has 0, C has 1 and B has 5. The differing
    // protocols, groups and tags let each filter pick out a different set.
    const std::int64_t a = add_host("A", group, "rdp", 0);
    const std::int64_t b = add_host("B", group, "ssh", 5);
    const std::int64_t c = add_host("Cweb", std::nullopt, "vnc", 1);
    const std::int64_t red = add_tag(*hosts, "red");
    const std::int64_t blue = add_tag(*hosts, "blue");
    hosts->add_tag_to_host(a, red);
    hosts->add_tag_to_host(a, blue);
    hosts->add_tag_to_host(b, red);

    struct Case {
        const char* name;
        QString search;
        QStringList protocols;
        std::vector<std::int64_t> tags;
        std::vector<std::int64_t> expected;
    };
    // With no filter the order numbers decide across groups: 0, 1, 5 gives A, C, B. Chosen
    // protocols come in the order they are listed, so B with 5 stands before A with 0. Tags narrow
    // the result: red finds A and B, red with blue only A, and SSH with blue nobody, as B lacks
    // blue.
    const std::vector<Case> cases = {
        {"nothing applies", {}, {}, {}, {a, c, b}},
        {"ssh before rdp whatever the order numbers", {}, {"ssh", "rdp"}, {}, {b, a}},
        {"one protocol", {}, {"vnc"}, {}, {c}},
        {"two tags need both", {}, {}, {red, blue}, {a}},
        {"one tag", {}, {}, {red}, {a, b}},
        {"search in label, any case", "WEB", {}, {}, {c}},
        {"search in address", "a.example", {}, {}, {a}},
        {"protocol and tag", {}, {"ssh"}, {blue}, {}},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        const std::vector<HostRow> rows = select_host_rows(*hosts, entry.search, entry.protocols, entry.tags);
        EXPECT_EQ(ids_of(rows), entry.expected);
        // Both listings take a single protocol, so several are compared one at a time. With none
        // chosen, one null string takes their place; looping over the empty list would compare
        // nothing.
        for (const QString& protocol : entry.protocols.isEmpty() ? QStringList{QString()} : entry.protocols) {
            std::vector<std::int64_t> full;
            for (const Host& host : hosts->list_hosts(1, std::nullopt, entry.search, protocol, entry.tags)) {
                full.push_back(*host.id);
            }
            // The light rows must have the same ids in the same order as the full hosts, or the
            // list on screen would drift from list_hosts().
            EXPECT_EQ(ids_of(hosts->list_host_rows(1, std::nullopt, entry.search, protocol, entry.tags)), full);
        }
    }
    const std::vector<HostRow> rows = hosts->list_host_rows();
    const auto tagged = std::find_if(rows.begin(), rows.end(), [&](const HostRow& row) { return row.id == a; });
    // The tags were linked red first and then blue, so this order can only come from sorting by
    // name.
    EXPECT_EQ(tagged->tag_ids, (std::vector<std::int64_t>{blue, red})) << "tags in name order";
    EXPECT_EQ(tagged->group_id, group);
    EXPECT_EQ(tagged->protocol, "rdp");
}

class HostListWidgetTest : public test::HostListServices {
protected:
    // Gives a list that is shown, sized and exposed, since the drop positions and visibility
    // checks need real geometry. It is filled with what is stored at that moment; hosts added
    // later need refresh(). A pool passed in must outlive the list. The check is an EXPECT because
    // a fatal ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<HostListWidget> make_list(bool locked = false, ConnectionPool* pool = nullptr) {
        auto list = std::make_unique<HostListWidget>(*hosts, pool, locked);
        list->resize(700, 900);
        list->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(list.get()));
        return list;
    }
};

TEST_F(HostListWidgetTest, BuildsUngroupedRowsThenGroupsAndShowsTheEmptyStates) {
    auto empty = make_list();
    EXPECT_TRUE(empty->no_hosts_state()->isVisible());
    EXPECT_FALSE(empty->no_matches_state()->isVisible());
    EXPECT_TRUE(empty->findChild<QPushButton*>(QString(), Qt::FindChildrenRecursively) != nullptr);

    const std::int64_t web = add_group("web", 0);
    add_group("db", 1);
    add_host("u1");
    add_host("w1", web);
    // The hosts were written through the manager, so the list is told to read them again. settle()
    // comes before the rows are looked at, because the rebuild need not be done when refresh()
    // returns.
    empty->refresh();
    ASSERT_TRUE(settle(*empty));
    EXPECT_FALSE(empty->no_hosts_state()->isVisible());
    // Headers stand in brackets, and "-" is the row that an empty group shows. The ungrouped host
    // comes first, then the groups by their order numbers, 0 and 1.
    EXPECT_EQ(shown_rows(*empty->model()), (QStringList{"u1", "[web]", "w1", "[db]", "-"}));

    // The blanks around the text are ignored. A group without a match goes away with its header,
    // so "[db]" and its "-" are gone.
    empty->search_field()->setText("  w1 ");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown_rows(*empty->model()) == QStringList{"[web]", "w1"}; }, 10000));
    empty->search_field()->setText("nothing like it");
    ASSERT_TRUE(QTest::qWaitFor([&] { return empty->no_matches_state()->isVisible(); }, 10000));
    // Hosts do exist, they just do not match, so the two empty states must not be confused.
    EXPECT_FALSE(empty->no_hosts_state()->isVisible());
}

TEST_F(HostListWidgetTest, ChipsNarrowTheListAndTheStripNamesThem) {
    add_host("a", std::nullopt, "ssh");
    const std::int64_t b = add_host("b", std::nullopt, "rdp");
    const std::int64_t tag = add_tag(*hosts, "edge");
    hosts->add_tag_to_host(b, tag);
    auto list = make_list();
    list->filter_toggle()->click();
    ASSERT_EQ(list->filter_bar()->tag_chips().size(), 1u);
    // "a" is SSH without a tag and "b" is RDP with one, so the two chips together match nothing,
    // although each alone finds a host.
    list->filter_bar()->protocol_chips()[0]->click();  // SSH
    list->filter_bar()->tag_chips()[0]->click();
    ASSERT_TRUE(settle(*list));
    EXPECT_TRUE(list->no_matches_state()->isVisible());
    EXPECT_EQ(list->filter_strip_label()->text(), "Active filters: Protocol: SSH | Tags: edge");

    // A second click switches the chip off again. The tag filter remains and leaves "b".
    list->filter_bar()->protocol_chips()[0]->click();
    ASSERT_TRUE(settle(*list));
    EXPECT_EQ(shown_rows(*list->model()), QStringList{"b"});
    list->filter_toggle()->click();  // hiding the bar clears the chips
    ASSERT_TRUE(settle(*list));
    EXPECT_FALSE(list->filter_strip()->isVisible());
    EXPECT_EQ(shown_rows(*list->model()), (QStringList{"a", "b"}));
}

TEST_F(HostListWidgetTest, ManyTagChipsWrapIntoLinesWithoutSqueezingOrWideningTheList) {
    add_host("a");
    for (const int count : {1, 80}) {
        SCOPED_TRACE(count);
        // Both rounds use one database, so the tags of the round before have to go first, or the
        // chip count would be off.
        db.execute("DELETE FROM tags");
        for (int i = 0; i < count; ++i) {
            Tag tag;
            // The number is padded to two digits, from "tag-00-production" to "tag-79-production",
            // so the names are equally long and the chips nearly equally wide.
            tag.name = QStringLiteral("tag-%1-production").arg(i, 2, 10, QChar('0'));
            hosts->create_tag(tag);
        }
        auto list = make_list();
        list->resize(600, 900);
        list->filter_toggle()->click();
        ASSERT_TRUE(settle(*list));
        FilterBar& bar = *list->filter_bar();
        ASSERT_EQ(bar.tag_chips().size(), static_cast<size_t>(count));
        QWidget* area = bar.tag_chips_area();
        // Geometry is read only after the last chip is visible and the area has a width; before
        // the layout has run, the sizes below would mean nothing.
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar.tag_chips().back()->isVisible() && area->width() > 0; }, 10000));
        auto* scroll = bar.findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        // Past a few lines the chips scroll, and the scroll bar shows on the layout's next turn.
        ASSERT_TRUE(QTest::qWaitFor([&] { return scroll->verticalScrollBar()->isVisible() == (count > 1); }, 10000));
        // Chips on one line share the same y, so the number of different values is the number of
        // lines: one for a single chip, more for 80.
        QSet<int> lines;
        for (FilterChip* chip : bar.tag_chips()) {
            EXPECT_GE(chip->width(), chip->sizeHint().width()) << "not squeezed: " << chip->text().toStdString();
            EXPECT_LE(chip->geometry().right(), area->width()) << "within the bar: " << chip->text().toStdString();
            lines.insert(chip->y());
        }
        EXPECT_EQ(lines.size() > 1, count > 1) << "many chips take more lines";
        // Chips laid out in one long line would raise the minimum width of the whole list far
        // beyond the 600 it was given.
        EXPECT_LE(list->minimumSizeHint().width(), 600) << "the chips ask for no more width";
        EXPECT_GE(area->height(), bar.tag_chips().back()->geometry().bottom()) << "every line can be scrolled to";
        EXPECT_LT(bar.height(), 200) << "a few lines, then the chips scroll";
        EXPECT_GT(list->view()->height(), 500) << "the hosts keep their room";
    }
}

TEST_F(HostListWidgetTest, DropsInAGroupReorderAndASelfDropWritesNothing) {
    const std::int64_t group = add_group("g");
    const std::int64_t a = add_host("A", group, "ssh", 0);
    add_host("B", group, "ssh", 1);
    add_host("C", group, "ssh", 2);
    const std::int64_t d = add_host("D", group, "ssh", 3);
    auto list = make_list();
    HostListView& view = *list->view();
    // The row is looked up by label for each drop, because every reorder moves the labels to other
    // rows.
    const auto row_of = [&](const char* label) {
        return shown_rows(*list->model()).indexOf(QString::fromLatin1(label));
    };

    // Dragged downwards, a host lands behind the one it is dropped on: A on C turns A, B, C, D
    // into B, C, A, D.
    ASSERT_TRUE(drop_on(view, centre_of_row(view, row_of("C")), host_id_payload(a)));
    ASSERT_TRUE(settle(*list));
    EXPECT_EQ(labels_in(group), (std::vector<QString>{"B", "C", "A", "D"}));

    // Puts A, B, C, D back for the next drop. The ids of B and C are taken as a + 1 and a + 2,
    // which holds because they were created right after A.
    hosts->reorder_hosts({a, a + 1, a + 2, d});
    list->refresh();
    ASSERT_TRUE(settle(*list));
    // Dragged upwards, a host lands in front of the target: D on B gives A, D, B, C.
    ASSERT_TRUE(drop_on(view, centre_of_row(view, row_of("B")), host_id_payload(d)));
    ASSERT_TRUE(settle(*list));
    EXPECT_EQ(labels_in(group), (std::vector<QString>{"A", "D", "B", "C"}));

    // With the same old date on each row, any later write that renews updated_at can be counted. A
    // drop on itself must give a count of 0 and no rebuild.
    db.execute("UPDATE hosts SET updated_at = '2000-01-01 00:00:00'");
    const int rebuilds = list->rebuild_count();
    drop_on(view, centre_of_row(view, row_of("A")), host_id_payload(a));
    ASSERT_TRUE(settle(*list));
    EXPECT_EQ(db.fetchone("SELECT COUNT(*) FROM hosts WHERE updated_at <> '2000-01-01 00:00:00'").value()[0].to_int(),
              0);
    EXPECT_EQ(list->rebuild_count(), rebuilds);
}

TEST_F(HostListWidgetTest, DropsBelowTheUngroupedRowsAndOnACollapsedHeader) {
    const std::int64_t group = add_group("g");
    const std::int64_t other = add_group("other", 1);
    add_host("U1", std::nullopt, "ssh", 0);
    add_host("U2", std::nullopt, "ssh", 1);
    add_host("U3", std::nullopt, "ssh", 2);
    const std::int64_t moved = add_host("X", group, "ssh", 0);
    const std::int64_t stays = add_host("Y", group, "ssh", 7);
    auto list = make_list();
    HostListView& view = *list->view();

    const QRect last = view.visualRect(view.model()->index(view.model()->rowCount() - 1, 0));
    // The drop has to hit empty space. If the rows filled the viewport, the point would fall on a
    // row or outside, and the test would check something else.
    ASSERT_LT(last.bottom() + 20, view.viewport()->height()) << "room below the rows";
    ASSERT_TRUE(drop_on(view, QPoint(40, last.bottom() + 20), host_id_payload(moved)));
    ASSERT_TRUE(settle(*list));
    // The space under the last row belongs to the ungrouped hosts, even though group rows stand
    // directly above it. X goes to the end, behind U3.
    EXPECT_EQ(labels_in(std::nullopt), (std::vector<QString>{"U1", "U2", "U3", "X"}));

    list->model()->toggle_collapsed(other);
    const int header = list->model()->header_row(other);
    // A collapsed group shows no rows to drop on, so its header is the only target. The host
    // changes its group and keeps its order number 7.
    ASSERT_TRUE(drop_on(view, centre_of_row(view, header), host_id_payload(stays)));
    ASSERT_TRUE(settle(*list));
    EXPECT_EQ(hosts->get_host(stays)->group_id, other);
    EXPECT_EQ(hosts->get_host(stays)->sort_order, 7) << "a header drop renumbers nothing";
    EXPECT_FALSE(list->model()->is_collapsed(other)) << "the rebuild opens every group";
}

TEST_F(HostListWidgetTest, BadPayloadsAndALockedListChangeNothing) {
    const std::int64_t group = add_group("g");
    const std::int64_t a = add_host("A");
    add_host("B", group);
    db.execute("UPDATE hosts SET updated_at = '2000-01-01 00:00:00'");
    auto list = make_list();
    HostListView& view = *list->view();
    const int header = list->model()->header_row(group);
    // The header is a valid target, so a refusal must come from the payload: a negative number, a
    // leading blank, trailing text, or twenty digits, which do not fit a 64-bit id.
    for (const QByteArray& payload :
         {QByteArray("-1"), QByteArray(" 1"), QByteArray("1x"), QByteArray(""), QByteArray("99999999999999999999")}) {
        SCOPED_TRACE(payload.toStdString());
        EXPECT_FALSE(drop_on(view, centre_of_row(view, header), payload));
    }
    EXPECT_EQ(dropped_host_id(nullptr), std::nullopt);

    auto locked = make_list(true);
    // The id and the target are both valid here, so it is the lock alone that refuses the drop.
    // The row number comes from the unlocked list, which shows the same hosts.
    EXPECT_FALSE(drop_on(*locked->view(), centre_of_row(*locked->view(), header), host_id_payload(a)));
    ASSERT_TRUE(settle(*list));
    EXPECT_EQ(db.fetchone("SELECT COUNT(*) FROM hosts WHERE updated_at <> '2000-01-01 00:00:00'").value()[0].to_int(),
              0);
    EXPECT_EQ(hosts->get_host(a)->group_id, std::nullopt);
}

TEST_F(HostListWidgetTest, LockedListOffersOnlyConnectingAndCreatesNothing) {
    add_group("g");
    const std::int64_t ssh = add_host("s");
    const std::int64_t rdp = add_host("r", std::nullopt, "rdp");
    auto locked = make_list(true);
    // SFTP runs over SSH, so the RDP host is offered "Connect" alone.
    EXPECT_EQ(entries(*locked->build_host_menu(ssh)), (QStringList{"Connect", "Open SFTP"}));
    EXPECT_EQ(entries(*locked->build_host_menu(rdp)), QStringList{"Connect"});
    EXPECT_FALSE(locked->new_button()->isEnabled());
    EXPECT_EQ(locked->new_button()->toolTip(), "Vault is locked — enter master password at startup");
    // Calls the method directly, past the disabled button. The lock has to hold here too, so the
    // count stays at the two hosts made above.
    locked->new_host();
    EXPECT_EQ(hosts->list_hosts().size(), 2u);

    auto open = make_list();
    EXPECT_EQ(entries(*open->build_host_menu(rdp)),
              (QStringList{"Connect", "Edit", "Duplicate", "Move to Group", "Delete"}));
}

TEST_F(HostListWidgetTest, DuplicateAndDeleteFromTheMenu) {
    const std::int64_t group = add_group("g");
    const std::int64_t web = add_host("web", group, "ssh", 3);
    hosts->add_tag_to_host(web, add_tag(*hosts, "t"));
    auto list = make_list();
    std::vector<int> selected;
    QObject::connect(list.get(), &HostListWidget::host_selected, [&](int id) { selected.push_back(id); });
    // The menu belongs to the test and is used three times, so its entries must keep working after
    // the list has been changed by one of them.
    auto menu = list->build_host_menu(web);
    const auto action = [&](const QString& text) {
        for (QAction* entry : menu->actions()) {
            if (entry->text() == text) return entry;
        }
        return static_cast<QAction*>(nullptr);
    };
    action("Duplicate")->trigger();
    // The copy is announced before trigger() returns, so its id can be read without waiting for
    // the rebuild.
    ASSERT_EQ(selected.size(), 1u);
    const std::optional<Host> copy = hosts->get_host(selected[0]);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->label, "web (copy)");
    EXPECT_EQ(copy->group_id, group);
    // The copy stays in the group with the same order number, but tags are not taken along. It
    // needs its own sync_uuid, or a sync would take both rows for one host.
    EXPECT_EQ(copy->sort_order, 3);
    EXPECT_TRUE(copy->tags.empty());
    EXPECT_NE(copy->sync_uuid, hosts->get_host(web)->sync_uuid);

    // One mis-click on the menu is not a deletion: it asks as the Delete key does.
    QString question;
    // The answer is arranged before the trigger, because the message box is modal and trigger()
    // does not return until it is closed.
    marivelt::testing::answer_next_box(QMessageBox::No, &question);
    action("Delete")->trigger();
    EXPECT_EQ(question, "Delete \"web\"?");
    EXPECT_TRUE(hosts->get_host(web));
    marivelt::testing::answer_next_box(QMessageBox::Yes);
    action("Delete")->trigger();
    ASSERT_TRUE(settle(*list));
    EXPECT_FALSE(hosts->get_host(web));
    // Only the copy is left in the group, which shows that the deletion hit the host the menu was
    // built for.
    EXPECT_EQ(shown_rows(*list->model()), (QStringList{"[g]", "web (copy)"}));
}

// Under the address sanitizer this shows that nothing a drop rebuilds is freed under it.
TEST_F(HostListWidgetTest, StatusChangesAndRefreshesInsideADropGiveOneRebuild) {
    const std::int64_t group = add_group("g");
    const std::int64_t a = add_host("A", group, "ssh", 0);
    add_host("B", group, "ssh", 1);
    // Declared before the list so that it is destroyed after it; the list works with a pointer to
    // this pool.
    ConnectionPool pool;
    auto list = make_list(false, &pool);
    HostListView& view = *list->view();
    // The handler runs while the drop is still being handled, which is the worst moment for the
    // list to rebuild its rows. The list is the context object, so the connection ends with it.
    QObject::connect(&view, &HostListView::host_dropped, list.get(), [&] {
        emit pool.host_status_changed(static_cast<int>(a), QStringLiteral("connected"));
        list->refresh();
        emit pool.host_status_changed(static_cast<int>(a), QStringLiteral("disconnected"));
    });
    const int before = list->rebuild_count();
    // B was created right after A, so its id is a + 1. The drop moves A downwards and behind it.
    ASSERT_TRUE(drop_on(view, centre_of_row(view, list->model()->row_of_host(a + 1)), host_id_payload(a)));
    ASSERT_TRUE(settle(*list));
    // Two status changes, one refresh and the drop's own reordering are merged into a single
    // rebuild once the drop is over.
    EXPECT_EQ(list->rebuild_count(), before + 1);
    EXPECT_EQ(labels_in(group), (std::vector<QString>{"B", "A"}));
}

TEST_F(HostListWidgetTest, NewHostCreatesAnUnnamedRowAndSelectsIt) {
    auto list = make_list();
    std::vector<int> selected;
    QObject::connect(list.get(), &HostListWidget::host_selected, [&](int id) { selected.push_back(id); });
    list->new_host();
    // The new id is announced at once, while its row appears only with the rebuild; hence settle()
    // before the model is asked for it.
    ASSERT_EQ(selected.size(), 1u);
    ASSERT_TRUE(settle(*list));
    EXPECT_EQ(list->model()->row_of_host(selected[0]), 0);
    EXPECT_EQ(hosts->get_host(selected[0])->label, "");
}

TEST_F(HostListWidgetTest, TheKeyboardAloneFindsConnectsAndDeletesHosts) {
    const std::int64_t alpha = add_host("alpha");
    const std::int64_t beta = add_host("beta");
    const std::int64_t gamma = add_host("gamma");
    auto list = make_list();
    list->activateWindow();
    // Without an active window the view would not get the focus, and the wait for it below would
    // run out.
    ASSERT_TRUE(QTest::qWaitForWindowActive(list.get()));
    ASSERT_TRUE(settle(*list));
    HostListView& view = *list->view();
    QSignalSpy connects(list.get(), &HostListWidget::host_connect_requested);

    view.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.hasFocus(); }, 10000)) << "the list takes the focus";
    // Taking the focus makes the first host current, so the arrow keys, Return and Delete have a
    // row to work on straight away.
    EXPECT_EQ(view.current_host_id(), alpha) << "with a current row";
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(view.current_host_id(), beta);
    QTest::keyClick(&view, Qt::Key_Down);
    // From alpha, three presses would lead past gamma. The selection stops at the last row instead
    // of wrapping round or getting lost.
    QTest::keyClick(&view, Qt::Key_Down);  // the last row stays current
    EXPECT_EQ(view.current_host_id(), gamma);
    // One step up from gamma is beta, so the connect request must carry beta's id as its first
    // argument.
    QTest::keyClick(&view, Qt::Key_Up);
    QTest::keyClick(&view, Qt::Key_Return);
    ASSERT_EQ(connects.count(), 1);
    EXPECT_EQ(connects[0][0].toInt(), beta);

    struct Answer {
        QMessageBox::StandardButton button;
        bool deleted;
    };
    // "No" comes first and must leave both the host and the current row alone; that is why the
    // second press of Delete asks about "beta" again and, on "Yes", removes it.
    for (const Answer& answer : {Answer{QMessageBox::No, false}, Answer{QMessageBox::Yes, true}}) {
        QString text;
        marivelt::testing::answer_next_box(answer.button, &text);
        QTest::keyClick(&view, Qt::Key_Delete);
        EXPECT_EQ(text, "Delete \"beta\"?");
        EXPECT_EQ(hosts->get_host(beta).has_value(), !answer.deleted);
    }
}
