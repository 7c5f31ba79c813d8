// The group editor and the deletion of a group tree.
#include "ui/vault/hosts/group_editor.h"
#include "ui/vault/hosts/group_delete_dialog.h"

#include "core/records/host_manager.h"
#include "ui/vault/hosts/color_swatch_row.h"
#include "ui/vault/vault_sections.h"

#include "ui/vault/vault_view_support.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

// Runs the host manager on the fixture's database and also reads that database with plain SQL, so
// that row counts and tombstones are checked without going through the manager.
class GroupEditorTest : public VaultFixture {
protected:
    void SetUp() override {
        VaultFixture::SetUp();
        hosts = std::make_unique<HostManager>(*database);
    }

    std::int64_t add_group(const QString& name, std::optional<std::int64_t> parent = std::nullopt) {
        Group group;
        group.name = name;
        group.parent_id = parent;
        return hosts->create_group(group);
    }
    std::int64_t add_host(const QString& label, std::optional<std::int64_t> group) {
        Host host;
        host.label = label;
        host.group_id = group;
        const auto id = hosts->create_host(host);
        // Backdates the row so that a later change of updated_at shows. Without it, a change
        // within the same second as the creation could leave an equal timestamp.
        database->execute("UPDATE hosts SET updated_at = '2000-01-01 00:00:00' WHERE id = ?", {id});
        return id;
    }
    // Reads the stored group afresh on each call. A missing id is reported as a failure and gives
    // a default Group, so the caller's checks still run.
    Group group(std::int64_t id) {
        for (const Group& g : hosts->list_groups())
            if (g.id == id) return g;
        ADD_FAILURE() << "no group " << id;
        return {};
    }
    // The statement must return a row, as a COUNT does, because the result is dereferenced
    // unchecked.
    std::int64_t count(const char* sql) { return (*database->fetchone(sql))[0].to_int(); }
    static QStringList choices(QComboBox* box) {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
        return texts;
    }

    std::unique_ptr<HostManager> hosts;
};

TEST_F(GroupEditorTest, ABlankNameIsRefusedAndAPaddedOneTrimmed) {
    GroupEditor editor(*hosts);
    EXPECT_EQ(editor.windowTitle(), "New Group");
    editor.name_field()->setText("   ");
    // The last button found is the one that saves; the tests rely on that order for both dialogs.
    editor.findChildren<QPushButton*>().last()->click();
    EXPECT_TRUE(hosts->list_groups().empty());
    editor.name_field()->setText("  Production ");
    editor.findChildren<QPushButton*>().last()->click();
    ASSERT_EQ(hosts->list_groups().size(), 1u);
    EXPECT_EQ(hosts->list_groups()[0].name, "Production");
    EXPECT_FALSE(hosts->list_groups()[0].color) << "an untouched colour row stores none";
}

TEST_F(GroupEditorTest, TheParentListLeavesOutTheGroupAndEveryGroupBelowIt) {
    const auto top = add_group("top");
    const auto edited = add_group("edited", top);
    const auto child_group = add_group("child", edited);
    add_group("grandchild", child_group);
    add_group("other");
    Group loaded = group(edited);
    // A colour that the swatch row does not offer, so no swatch can stand for it while the group
    // is edited.
    loaded.color = "#abcdef";
    hosts->update_group(loaded);
    GroupEditor editor(*hosts, loaded);
    EXPECT_EQ(editor.windowTitle(), "Edit Group");
    // Choosing the group itself, "child" or "grandchild" would make a loop of parents, so all
    // three are missing. The others follow "None" by name, although "top" was created before
    // "other".
    EXPECT_EQ(choices(editor.parent_choice()), (QStringList{"None", "other", "top"}));
    EXPECT_EQ(editor.parent_choice()->currentText(), "top");
    editor.parent_choice()->setCurrentText("other");
    editor.findChildren<QPushButton*>().last()->click();
    std::optional<std::int64_t> other_id;
    for (const Group& g : hosts->list_groups())
        if (g.name == "other") other_id = g.id;
    EXPECT_EQ(group(edited).parent_id, other_id);
    EXPECT_EQ(group(edited).color, "#abcdef") << "a colour outside the row is kept";
}

// G holds the hosts a, b and c and the subgroup S, which holds d. X lies outside the tree and is
// the destination.
TEST_F(GroupEditorTest, DeletingAGroupMovesItsHostsUngroupsTheSubgroupsAndTombstonesEveryGroup) {
    const auto doomed = add_group("G");
    const auto sub = add_group("S", doomed);
    const auto target = add_group("X");
    const std::vector<std::int64_t> moved = {add_host("a", doomed), add_host("b", doomed), add_host("c", doomed)};
    const auto orphan = add_host("d", sub);
    const VaultServices services{*hosts};
    const std::int64_t rows_before = count("SELECT COUNT(*) FROM groups_");

    // The first round cancels the dialog: it must return false and leave all three groups and an
    // empty tombstone table.
    on_next_modal([](QWidget* modal) {
        auto* dialog = qobject_cast<GroupDeleteDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->destination_choice()->count(), 2) << "\"No group\" and X; S is not offered";
        dialog->reject();
    });
    EXPECT_FALSE(run_group_deletion(services, static_cast<int>(doomed), nullptr));
    EXPECT_EQ(count("SELECT COUNT(*) FROM groups_"), rows_before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones"), 0);

    on_next_modal([](QWidget* modal) {
        auto* dialog = qobject_cast<GroupDeleteDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        QStringList lines;
        for (QLabel* label : dialog->findChildren<QLabel*>()) lines << label->text();
        // Only the hosts directly in G are counted and moved; d, in S, is not among the three.
        EXPECT_TRUE(lines.contains("3 host(s) will be moved to:")) << lines.join('|').toStdString();
        dialog->destination_choice()->setCurrentText("X");
        dialog->findChildren<QPushButton*>().last()->click();
    });
    EXPECT_TRUE(run_group_deletion(services, static_cast<int>(doomed), nullptr));
    // Of G, S and X only X is left, and each of the two deleted groups has its own tombstone.
    EXPECT_EQ(count("SELECT COUNT(*) FROM groups_"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones WHERE entity_type = 'groups'"), 2);
    for (const auto id : moved) {
        EXPECT_EQ(hosts->get_host(id)->group_id, target);
        // The moved hosts need a new timestamp as well as a new group, so that the change counts
        // as newer than the backdated row.
        EXPECT_NE(hosts->get_host(id)->updated_at, "2000-01-01 00:00:00");
    }
    // The chosen destination applies to G's own hosts only, so d ends without a group instead of
    // in X.
    EXPECT_FALSE(hosts->get_host(orphan)->group_id);
    EXPECT_NE(hosts->get_host(orphan)->updated_at, "2000-01-01 00:00:00");
}

TEST_F(GroupEditorTest, TheQuestionNamesTheSubgroupsAndTheHostsThatLoseTheirGroup) {
    // G has no hosts of its own, S1 lies in G and S2 in S1, so the subgroup line has to reach more
    // than one level down.
    const auto top = add_group("G");
    const auto first = add_group("S1", top);
    add_group("S2", first);
    const std::vector<std::int64_t> below = {add_host("a", first), add_host("b", first)};
    const VaultServices services{*hosts};
    QStringList lines;
    QString subgroups_line;
    on_next_modal([&](QWidget* modal) {
        auto* dialog = qobject_cast<GroupDeleteDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            // Hidden labels are skipped, since only text the user can see counts for the check on
            // the empty-group message.
            if (label->isVisibleTo(dialog)) lines << label->text();
        }
        auto* line = dialog->findChild<QLabel*>("subgroupsLine");
        ASSERT_NE(line, nullptr);
        subgroups_line = line->text();
        dialog->findChildren<QPushButton*>().last()->click();
    });
    EXPECT_TRUE(run_group_deletion(services, static_cast<int>(top), nullptr));
    EXPECT_FALSE(lines.contains("This group is empty.")) << lines.join('|').toStdString();
    // Both levels are named, and the count of 2 is a and b in S1.
    EXPECT_EQ(subgroups_line, "Its subgroups are deleted too: S1, S2. 2 host(s) in them will lose their group.");
    EXPECT_TRUE(hosts->list_groups().empty());
    for (const auto id : below) EXPECT_FALSE(hosts->get_host(id)->group_id);

    // With no subgroups given the line is not created at all, rather than left empty.
    GroupDeleteDialog plain("empty", 0, {});
    EXPECT_EQ(plain.findChild<QLabel*>("subgroupsLine"), nullptr);
}

TEST_F(GroupEditorTest, AnEmptyGroupGetsTheSmallDialog) {
    GroupDeleteDialog dialog("empty", 0, {});
    EXPECT_EQ(dialog.size(), QSize(420, 170));
    // With no hosts to move there is nothing to choose, so the choice is null and the destination
    // stays empty.
    EXPECT_EQ(dialog.destination_choice(), nullptr);
    EXPECT_FALSE(dialog.destination_group_id());
}

}  // namespace

TEST_F(GroupEditorTest, EnterSavesAfterAClickOnASwatch) {
    GroupEditor editor(*hosts);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    QTest::keyClicks(editor.name_field(), "Staging");
    auto* row = editor.findChild<ColorSwatchRow*>();
    ASSERT_NE(row, nullptr);
    // The second button: the first is "No color".
    QPushButton* swatch = row->findChildren<QPushButton*>().at(1);
    QTest::mouseClick(swatch, Qt::LeftButton);
    swatch->setFocus(Qt::MouseFocusReason);  // as a click gives it on every platform style
    ASSERT_TRUE(row->selected().has_value());
    // The key goes to the swatch that has the focus, not to the name field. It has to save the
    // group and leave the chosen colour selected, which the last check compares with the stored
    // one.
    QTest::keyClick(swatch, Qt::Key_Return);
    ASSERT_EQ(hosts->list_groups().size(), 1u);
    EXPECT_EQ(hosts->list_groups()[0].name, "Staging");
    EXPECT_EQ(hosts->list_groups()[0].color, row->selected());
}
