// The host editor: auto-save of changed fields only, ports, identities, tags and the
// pending edits that must not be lost.
#include "ui/vault/hosts/host_editor_content.h"

#include "base/constants.h"
#include "core/records/host_manager.h"
#include "support/timer_mark.h"
#include "ui/themes/theme_follower.h"
#include "ui/vault/hosts/color_swatch_row.h"
#include "ui/vault/hosts/new_tag_dialog.h"
#include "ui/widgets/tag_widget.h"

#include "ui/vault/vault_view_support.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QSpinBox>

using namespace marivelt;
using namespace marivelt::testing;

namespace {

// The save delay in milliseconds that SetUp gives the editor. It is short so that wait_saved()
// comes back soon; the burst test puts 2000 in its place because there a second key has to land
// inside the delay.
constexpr int DELAY_MS = 40;

// A fixture with a HostManager and one editor over the same database. Tests edit through the
// form's widgets, let the delay or flush() bring the save, and then read the result from the
// manager, so a check on stored data does not depend on what the form shows.
class HostEditorTest : public UnlockedVaultFixture {
protected:
    // The base goes first, since the database, store, identities and keychain used here are its
    // members. The editor gets them as plain pointers and a reference, so ownership stays with the
    // fixture.
    void SetUp() override {
        UnlockedVaultFixture::SetUp();
        hosts = std::make_unique<HostManager>(*database);
        editor = std::make_unique<HostEditorContent>(*hosts, store.get(), identities.get(), keychain.get());
        editor->set_save_delay(DELAY_MS);
    }

    // Writes the host straight through the manager, past the editor. The address follows from the
    // label, "web" giving "web.example", and the port goes into the field that host_port_field()
    // picks for the protocol.
    std::int64_t add_host(const QString& label, const QString& protocol = "ssh", int port = 22) {
        Host host;
        host.label = label;
        host.address = label + ".example";
        host.protocol = protocol;
        host_port_field(host, protocol) = port;
        return hosts->create_host(host);
    }
    // Reads the host anew on each call, so a check after a save sees the new values. The host must
    // exist, as the optional is dereferenced; tests that delete a host ask get_host() instead.
    Host stored(std::int64_t id) { return *hosts->get_host(id); }
    HostEditorForm& form() { return *editor->form(); }
    // Sends one key event per character, as a user would, so each character counts as an edit. The
    // text goes in at the cursor or replaces a selection.
    static void type(QLineEdit* edit, const QString& text) { QTest::keyClicks(edit, text); }
    // Runs the event loop until no save is pending, for at most 10 seconds, and returns at once if
    // none is. A failed ASSERT here leaves only this helper; the test that called it goes on.
    void wait_saved() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->save_pending(); }, 10000));
    }

    std::unique_ptr<HostManager> hosts;
    // Declared after hosts so that it is destroyed first: the editor was built on a reference to
    // that manager.
    std::unique_ptr<HostEditorContent> editor;
};

TEST_F(HostEditorTest, ABurstOfTypingIsSavedOnce) {
    const auto id = add_host("web");
    editor->load_host(id);
    EXPECT_EQ(form().save_indicator()->text(), "");
    QSignalSpy saved(editor.get(), &HostEditorContent::host_saved);
    // A delay long against the next key's, so that even a loaded machine's stalled event
    // loop lets the key in before the delay is out.
    editor->set_save_delay(2000);
    // The cursor goes to the end with nothing selected, so the keys append: "web" becomes "web-1"
    // and then "web-12".
    form().label()->end(false);
    type(form().label(), "-1");
    // The second burst comes 50 ms after the first, well inside the 2000 ms delay, so both have to
    // end up in the same save.
    test::TimerMark next_key(std::chrono::milliseconds(50), [&] { type(form().label(), "2"); });
    ASSERT_TRUE(next_key.wait());
    EXPECT_EQ(form().save_indicator()->text(), "Saving…");
    EXPECT_EQ(stored(id).label, "web") << "nothing is written while keys arrive";
    wait_saved();
    // Three keystrokes in two bursts give one signal; a save per key or per burst would count
    // more.
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(stored(id).label, "web-12");
    EXPECT_EQ(form().save_indicator()->text(), "Saved");
}

// "Saved" is told by its colour too: a theme changed afterwards gives it the new theme's.
TEST_F(HostEditorTest, TheSavedMarkTakesTheColourOfANewTheme) {
    const auto id = add_host("web");
    editor->load_host(id);
    type(form().label(), "-1");
    wait_saved();
    ASSERT_EQ(form().save_indicator()->text(), "Saved");

    // Changing the palette only sets the colours; refresh_all() is what makes widgets already on
    // screen take them up.
    Colors::apply_palette(QStringLiteral("amber"), QStringLiteral("light"));
    ThemeFollower::refresh_all();
    // A copy is needed, because the next apply_palette() overwrites Colors::SUCCESS.
    const QString light_success = Colors::SUCCESS;
    // No refresh follows this second change, so the label should still carry the light colour. The
    // two colours must differ, or finding the light one in the style sheet would prove nothing
    // about the theme change.
    Colors::apply_palette(QStringLiteral("amber"));
    ASSERT_NE(light_success, Colors::SUCCESS);
    EXPECT_TRUE(form().save_indicator()->styleSheet().contains(light_success))
        << form().save_indicator()->styleSheet().toStdString();
}

TEST_F(HostEditorTest, ProtocolSwitchesCarryOrResetThePort) {
    struct Case {
        QString from;
        int port;
        QString to;
        int shown;
        int ssh_after, rdp_after;
    };
    // A port that is the old protocol's default gives way to the new default, so 22 turns into
    // 3389 and ssh_port stays 22. A port the user chose is carried over: 2222 is shown for RDP too
    // and ends up in both fields.
    const Case cases[] = {
        {"ssh", 22, "rdp", 3389, 22, 3389},
        {"ssh", 2222, "rdp", 2222, 2222, 2222},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        const auto id = add_host("h", c.from, c.port);
        editor->load_host(id);
        form().protocol()->setCurrentText(c.to);
        // The editor is not shown in this test, so isVisible() would be false for everything in
        // it. isVisibleTo() asks whether the section would show if the form did.
        EXPECT_TRUE(form().rdp_section()->isVisibleTo(&form())) << "the section shows before the save";
        EXPECT_EQ(form().port()->value(), c.shown);
        editor->flush();
        const Host host = stored(id);
        EXPECT_EQ(host.protocol, c.to);
        EXPECT_EQ(host.ssh_port, c.ssh_after);
        EXPECT_EQ(host.rdp_port, c.rdp_after);
    }
}

TEST_F(HostEditorTest, ASerialHostKeepsItsStoredPortAndLeavingSerialShowsTheDefault) {
    const auto id = add_host("line", "serial", 0);
    editor->load_host(id);
    // A serial host has no port to edit, so the box is disabled. The save below changes only the
    // label and must leave the stored 0 alone, whatever number the box displays.
    EXPECT_FALSE(form().port()->isEnabled());
    type(form().label(), "x");
    editor->flush();
    EXPECT_EQ(stored(id).ssh_port, 0);
    EXPECT_EQ(stored(id).label, "linex");
    // There is no earlier port worth carrying over from a serial host, so the box takes the VNC
    // default, 5900, and can be edited again as soon as the protocol changes.
    form().protocol()->setCurrentText("vnc");
    EXPECT_EQ(form().port()->value(), 5900);
    EXPECT_TRUE(form().port()->isEnabled());
}

// Between an edit and its save, something else happens; what is stored afterwards.
TEST_F(HostEditorTest, PendingEditsAreNeitherLostNorWrittenOverNewerData) {
    // One round types a new address, runs meanwhile before the delay is out, waits for the save
    // and hands the stored host to check.
    struct Case {
        const char* name;
        std::function<void(std::int64_t id, std::int64_t other, std::int64_t group)> meanwhile;
        std::function<void(const Host&, std::int64_t group)> check;
    };
    const Case cases[] = {
        {"another host loads", [&](std::int64_t, std::int64_t other, std::int64_t) { editor->load_host(other); },
         [](const Host& h, std::int64_t) { EXPECT_EQ(h.address, "10.0.0.9"); }},
        {"Connect",
         [&](std::int64_t id, std::int64_t, std::int64_t) {
             QSignalSpy connects(editor.get(), &HostEditorContent::connect_requested);
             const auto address_at_connect = std::make_shared<QString>();
             // The stored address is read inside the signal handler. Read after click() returned,
             // it could not tell a save made before Connect went out from one made just after.
             auto conn = QObject::connect(editor.get(), &HostEditorContent::connect_requested,
                                          [&, id] { *address_at_connect = stored(id).address.value_or(""); });
             form().connect_button()->click();
             // The handler refers to locals of this lambda, while the editor lives on into the
             // next cases, so the connection must end here.
             QObject::disconnect(conn);
             EXPECT_EQ(connects.count(), 1);
             EXPECT_EQ(*address_at_connect, "10.0.0.9") << "the new address is stored before Connect goes out";
         },
         [](const Host& h, std::int64_t) { EXPECT_EQ(h.address, "10.0.0.9"); }},
        {"clean-up step", [&](std::int64_t, std::int64_t, std::int64_t) { editor->flush(); },
         [](const Host& h, std::int64_t) { EXPECT_EQ(h.address, "10.0.0.9"); }},
        {"moved to a group",
         [&](std::int64_t id, std::int64_t, std::int64_t group) { hosts->move_host_to_group(id, group); },
         [](const Host& h, std::int64_t group) {
             // Both changes have to survive: the address typed in the form and the group set
             // behind its back. A save that wrote the whole host as it was loaded would undo the
             // move.
             EXPECT_EQ(h.address, "10.0.0.9");
             EXPECT_EQ(h.group_id, group);
         }},
        {"a sync writes the notes",
         [&](std::int64_t id, std::int64_t, std::int64_t) {
             // The sync writes a full host that still has the old address, "edited.example". The
             // pending save then has to set the address without touching the notes.
             Host synced = stored(id);
             synced.notes = "from another device";
             hosts->update_host(synced);
         },
         [](const Host& h, std::int64_t) {
             EXPECT_EQ(h.address, "10.0.0.9");
             EXPECT_EQ(h.notes, "from another device");
         }},
    };
    // The cases share one database and one editor, so each round makes its own two hosts and its
    // own group and works with their ids.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = add_host("edited");
        const auto other = add_host("other");
        Group group;
        group.name = c.name;
        const auto group_id = hosts->create_group(group);
        editor->load_host(id);
        // With the text selected, typing replaces "edited.example" instead of adding to it.
        form().address()->selectAll();
        type(form().address(), "10.0.0.9");
        c.meanwhile(id, other, group_id);
        wait_saved();
        c.check(stored(id), group_id);
        EXPECT_EQ(stored(other).address, "other.example");
    }
}

TEST_F(HostEditorTest, ReloadShowsAMoveButWaitsForAPendingSave) {
    const auto id = add_host("web");
    Group group;
    group.name = "prod";
    const auto group_id = hosts->create_group(group);
    editor->load_host(id);
    hosts->move_host_to_group(id, group_id);
    // With nothing pending, reload() takes the stored values into the form, so the move to "prod"
    // shows.
    editor->reload();
    EXPECT_EQ(form().group()->currentText(), "prod");
    // This keystroke leaves a save pending, so the next reload() must not replace what the form
    // holds, although the group was cleared in the store meanwhile.
    type(form().label(), "x");
    hosts->move_host_to_group(id, std::nullopt);
    editor->reload();
    EXPECT_EQ(form().group()->currentText(), "prod") << "a pending save keeps the form";
    QSignalSpy deleted(editor.get(), &HostEditorContent::host_deleted);
    // The edit is written first, so that the last reload() meets a missing host with nothing
    // pending. It reports that with host_deleted.
    editor->flush();
    hosts->delete_host(id);
    editor->reload();
    EXPECT_EQ(deleted.count(), 1);
}

TEST_F(HostEditorTest, CreateNewIdentityCancelledKeepsTheOldOneAcceptedSelectsTheNew) {
    const auto old_identity = identities->create_identity("zeta", "root", "agent");
    const auto id = add_host("web");
    Host host = stored(id);
    host.ssh_identity_id = old_identity;
    hosts->update_host(host);
    editor->load_host(id);
    QComboBox* choice = form().identity();
    // The entry that opens the dialog is the last in the list; the assertion stops the test if
    // that position ever changes, before a wrong entry is picked.
    const int create_index = choice->count() - 1;
    ASSERT_EQ(choice->itemText(create_index), "+ Create new…");

    // The answer has to be arranged beforehand, because choosing the entry opens a modal dialog
    // and setCurrentIndex() does not return until it is closed.
    on_next_modal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    choice->setCurrentIndex(create_index);
    // Cancelling puts the previous choice back, so "+ Create new…" is not left standing as if it
    // were an identity, and the flush below has no change to store.
    EXPECT_EQ(choice->currentText(), "zeta (root)");
    editor->flush();
    EXPECT_EQ(stored(id).ssh_identity_id, old_identity);

    on_next_modal([](QWidget* modal) {
        field(modal, "e.g. admin@prod")->setText("alpha");
        field(modal, "e.g. admin")->setText("ops");
        modal->findChildren<QComboBox*>().at(0)->setCurrentText("agent");
        child<QPushButton>(modal, "saveBtn")->click();
    });
    QSignalSpy created(editor.get(), &HostEditorContent::identity_created);
    choice->setCurrentIndex(choice->count() - 1);
    EXPECT_EQ(created.count(), 1);
    // The editor selects the new identity by itself, and that choice is saved like any other edit.
    EXPECT_EQ(choice->currentText(), "alpha (ops)");
    wait_saved();
    ASSERT_TRUE(stored(id).ssh_identity_id);
    EXPECT_NE(*stored(id).ssh_identity_id, old_identity);
}

TEST_F(HostEditorTest, UnlistedResolutionAndDepthSurviveASave) {
    const auto id = add_host("desk", "rdp", 3389);
    Host host = stored(id);
    host.rdp_resolution = "2560x1440";
    host.rdp_color_depth = 8;
    hosts->update_host(host);
    editor->load_host(id);
    EXPECT_EQ(form().resolution()->currentText(), "2560x1440");
    EXPECT_EQ(form().color_depth()->currentText(), "8");
    // Going to another entry and back proves that the unlisted value stays in the list. In a box
    // that is not editable, setCurrentText() ignores a text it has no entry for, so a dropped "8"
    // would leave "24" selected.
    form().color_depth()->setCurrentText("24");
    form().color_depth()->setCurrentText("8");
    form().resolution()->setCurrentText("1024x768");
    form().resolution()->setCurrentText("2560x1440");
    editor->flush();
    EXPECT_EQ(stored(id).rdp_resolution, "2560x1440");
    EXPECT_EQ(stored(id).rdp_color_depth, 8);
}

TEST_F(HostEditorTest, NewTagWithAnExistingNameLinksThatTag) {
    Tag existing;
    existing.name = "prod";
    const auto tag_id = hosts->create_tag(existing);
    const auto id = add_host("web");
    editor->load_host(id);
    QSignalSpy saved(editor.get(), &HostEditorContent::host_saved);
    // Both handlers are set before the click: the menu opens from the button and the dialog from
    // the menu entry, each waiting for its answer.
    on_next_popup([](QMenu* menu) {
        EXPECT_EQ(entries(menu), (QStringList{"prod", "+ Create new tag…"}));
        choose(menu, "+ Create new tag…");
    });
    on_next_modal([](QWidget* modal) {
        auto* dialog = qobject_cast<NewTagDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // With the blanks trimmed this is the existing "prod", so the tag is linked by its old id
        // and the list of tags stays at one.
        dialog->name_field()->setText("  prod ");
        dialog->accept();
    });
    form().tags()->add_button()->click();
    // The signal is awaited here because a tag edit leaves no pending save for wait_saved() to
    // watch.
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved.count() == 1; }, 10000));
    ASSERT_EQ(hosts->list_tags().size(), 1u);
    const auto linked = hosts->get_host_tags(id);
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_EQ(linked[0].id, tag_id);
    EXPECT_FALSE(editor->save_pending()) << "tag edits are written at once";

    // Removing the pill takes the link away within the click, with no wait, and counts as a second
    // save.
    form().tags()->pills().at(0)->remove_button()->click();
    EXPECT_TRUE(hosts->get_host_tags(id).empty());
    EXPECT_EQ(saved.count(), 2);
}

TEST_F(HostEditorTest, AColourOutsideTheRowIsKeptAndDeleteWritesNothingPending) {
    const auto id = add_host("web");
    Host host = stored(id);
    host.color_label = "#123456";
    hosts->update_host(host);
    editor->load_host(id);
    type(form().label(), "x");
    QSignalSpy deleted(editor.get(), &HostEditorContent::host_deleted);
    // Only the label was edited, so the save must leave the stored colour as it is, even though no
    // swatch stands for it.
    editor->flush();
    EXPECT_EQ(stored(id).color_label, "#123456");
    // This leaves a colour change pending when Delete is clicked. It must be dropped along with
    // the host, since a later save would have no row to write to.
    form().colors()->buttons().at(2)->click();
    form().delete_button()->click();
    EXPECT_EQ(deleted.count(), 1);
    EXPECT_FALSE(hosts->get_host(id));
    EXPECT_FALSE(editor->save_pending());
}

TEST_F(HostEditorTest, AFailedSaveIsShownDropsTheFailingFieldAndLaterEditsLand) {
    const auto id = add_host("web");
    Group group;
    group.name = "gone soon";
    const auto group_id = hosts->create_group(group);
    editor->load_host(id);
    hosts->delete_group(group_id);  // elsewhere, while the editor still offers it
    QSignalSpy saved(editor.get(), &HostEditorContent::host_saved);
    // The group is already gone from the database, so of the two fields in the coming save the
    // group fails and the label can be written.
    form().group()->setCurrentText("gone soon");
    type(form().label(), "-1");
    editor->flush();
    EXPECT_TRUE(form().save_indicator()->text().startsWith("Not saved: "))
        << form().save_indicator()->text().toStdString();
    EXPECT_EQ(stored(id).label, "web-1") << "the field that could be written is";
    EXPECT_EQ(stored(id).group_id, std::nullopt);
    EXPECT_EQ(form().group()->currentText(), "No group") << "the form shows what is stored";
    EXPECT_EQ(form().group()->findText("gone soon"), -1);
    // The signal still goes out once, because part of the save did reach the database.
    EXPECT_EQ(saved.count(), 1);

    // The failed group must not be tried again with this edit; otherwise the indicator would show
    // the same error instead of "Saved".
    type(form().label(), "2");
    editor->flush();
    EXPECT_EQ(form().save_indicator()->text(), "Saved");
    EXPECT_EQ(stored(id).label, "web-12");
}

TEST_F(HostEditorTest, AnEditOfAVanishedHostClosesTheEditorWithoutSaved) {
    const auto id = add_host("web");
    editor->load_host(id);
    QSignalSpy deleted(editor.get(), &HostEditorContent::host_deleted);
    QSignalSpy saved(editor.get(), &HostEditorContent::host_saved);
    type(form().label(), "x");
    hosts->delete_host(id);
    // The flush finds no host to write to. It tells of a deletion instead of a save, lets go of
    // the host and does not create it again.
    editor->flush();
    EXPECT_EQ(deleted.count(), 1);
    EXPECT_EQ(saved.count(), 0);
    EXPECT_NE(form().save_indicator()->text(), "Saved");
    EXPECT_FALSE(editor->host_id().has_value());
    EXPECT_FALSE(editor->save_pending());
    EXPECT_FALSE(hosts->get_host(id));

    // A pending edit does not keep the editor on a host that is gone.
    const auto other = add_host("db");
    editor->load_host(other);
    type(form().label(), "y");
    hosts->delete_host(other);
    // For a host that still exists a pending save holds reload() back; for a missing one it does
    // not. The spy has counted since the first half, hence two.
    editor->reload();
    EXPECT_EQ(deleted.count(), 2);
    EXPECT_FALSE(editor->save_pending());
}

TEST_F(HostEditorTest, TabLeavesTheNotesForTheNextField) {
    const auto id = add_host("web");
    editor->load_host(id);
    // Keyboard focus needs a shown and active window, unlike the tests that only read widget
    // values.
    editor->show();
    editor->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor.get()));
    QPlainTextEdit* notes = form().notes();
    notes->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return notes->hasFocus(); }, 10000));
    // By default a QPlainTextEdit inserts a tab character for this key, so the form has to turn
    // that off for the focus to move on.
    QTest::keyClick(notes, Qt::Key_Tab);
    EXPECT_FALSE(notes->hasFocus()) << "the focus moved on";
    EXPECT_FALSE(notes->toPlainText().contains('\t')) << "no tab typed into the notes";
}

}  // namespace
