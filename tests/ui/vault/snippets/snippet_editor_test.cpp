#include "ui/vault/snippets/snippet_editor.h"

#include "ui/vault/snippet_list_test_support.h"
#include "ui/vault/snippets/snippet_color_button.h"
#include "ui/vault/snippets/snippet_package_editor.h"
#include "ui/vault/snippets/snippet_tag_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

using namespace marivelt;
using namespace marivelt::test;

namespace {

class SnippetEditorTest : public SnippetServices {
protected:
    // Shows the dialog, lets `fill` work on it and presses Save; gives the dialog's result.
    template <typename Dialog>
    static int save(Dialog& dialog) {
        dialog.show();
        button_named(&dialog, "Save")->click();
        return dialog.result();
    }

    static void press_enter_with(SnippetTagEditor& tags, const QString& text) {
        tags.input()->setText(text);
        QTest::keyClick(tags.input(), Qt::Key_Return);
    }
};

}  // namespace

TEST_F(SnippetEditorTest, RefusesAMissingNameOrScriptAndTrimsWhatItStores) {
    SnippetEditor editor(*snippets);
    EXPECT_EQ(editor.windowTitle(), "New Snippet");
    EXPECT_EQ(editor.package_choice()->currentText(), "— None —");
    editor.show();
    EXPECT_FALSE(editor.error_line()->isVisible());
    struct Case {
        QString name;
        QString script;
        QString error;
    };
    for (const Case& c :
         std::vector<Case>{{"  ", "", "Name is required."}, {"tidy", " \n \n  ", "Script is required."}}) {
        editor.name_field()->setText(c.name);
        editor.script_field()->setPlainText(c.script);
        EXPECT_EQ(save(editor), QDialog::Rejected);
        EXPECT_TRUE(editor.isVisible()) << "the dialog stays open";
        EXPECT_EQ(editor.error_line()->text(), c.error);
        EXPECT_TRUE(snippets->list_snippets().empty());
    }
    editor.name_field()->setText("  tidy ");
    editor.script_field()->setPlainText("\n  df -h\n\n\n");
    editor.description_field()->setText("   ");
    editor.sudo_check()->setChecked(true);
    EXPECT_EQ(save(editor), QDialog::Accepted);
    const std::vector<Snippet> stored = snippets->list_snippets();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "tidy");
    EXPECT_EQ(stored[0].script, "df -h");
    EXPECT_EQ(stored[0].description, std::nullopt);
    EXPECT_TRUE(stored[0].run_as_sudo);
    EXPECT_EQ(stored[0].color_label, std::nullopt);
    EXPECT_EQ(stored[0].package_id, std::nullopt);
}

TEST_F(SnippetEditorTest, ColoursStayChosenAndAColourNotOfferedSurvivesAnEdit) {
    Snippet snippet;
    snippet.name = "odd";
    snippet.script = "true";
    snippet.color_label = "#123456";
    const std::int64_t id = snippets->create_snippet(snippet);
    {
        SnippetEditor editor(*snippets, id);
        ASSERT_EQ(editor.swatches().size(), 9u);
        for (SnippetColorButton* swatch : editor.swatches()) EXPECT_FALSE(swatch->isChecked());
        editor.description_field()->setText("edited");
        EXPECT_EQ(save(editor), QDialog::Accepted);
    }
    EXPECT_EQ(snippets->get_snippet(id)->color_label, "#123456") << "kept unless the user picks another";
    EXPECT_EQ(snippets->get_snippet(id)->description, "edited");

    SnippetEditor editor(*snippets, id);
    editor.show();
    SnippetColorButton* green = editor.swatches()[4];
    EXPECT_EQ(green->color(), "#22c55e");
    green->click();
    green->click();
    EXPECT_TRUE(green->isChecked()) << "a second click keeps it chosen";
    editor.swatches()[1]->click();
    EXPECT_FALSE(green->isChecked());
    EXPECT_EQ(editor.chosen_color(), "#7c3aed");
    EXPECT_EQ(save(editor), QDialog::Accepted);
    EXPECT_EQ(snippets->get_snippet(id)->color_label, "#7c3aed");

    SnippetEditor again(*snippets, id);
    EXPECT_TRUE(again.swatches()[1]->isChecked()) << "a stored colour of the nine is shown";
}

TEST_F(SnippetEditorTest, TypedTagsAreLowerCasedAndPickedOnesKeptAsWritten) {
    add_snippet("other", 0, {}, std::nullopt, {"Prod"});
    SnippetEditor editor(*snippets);
    editor.show();
    SnippetTagEditor& tags = *editor.tag_editor();
    ASSERT_NE(tags.existing_choice(), nullptr);
    EXPECT_EQ(tags.existing_choice()->itemText(0), "existing tags…");
    press_enter_with(tags, "  Web Server ");
    press_enter_with(tags, "web server");
    press_enter_with(tags, "   ");
    EXPECT_TRUE(tags.input()->text().isEmpty());
    tags.existing_choice()->setCurrentIndex(1);
    emit tags.existing_choice()->activated(1);
    EXPECT_EQ(tags.existing_choice()->currentIndex(), 0);
    EXPECT_EQ(tags.tags(), QStringList({"web server", "Prod"}));

    editor.name_field()->setText("tagged");
    editor.script_field()->setPlainText("true");
    EXPECT_EQ(save(editor), QDialog::Accepted);
    EXPECT_EQ(snippets->list_snippets(1, std::nullopt, "true").front().tags, QStringList({"Prod", "web server"}));

    SnippetTagEditor fresh({});
    EXPECT_EQ(fresh.existing_choice(), nullptr) << "no choice without existing tags";
}

TEST_F(SnippetEditorTest, ReturnInTheTagFieldAddsTheTagAndDoesNotSave) {
    SnippetEditor editor(*snippets);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    editor.name_field()->setText("tagged");
    editor.script_field()->setPlainText("true");
    SnippetTagEditor& tags = *editor.tag_editor();
    tags.input()->setFocus();
    press_enter_with(tags, "web");
    EXPECT_EQ(tags.tags(), QStringList({"web"}));
    EXPECT_TRUE(editor.isVisible()) << "the dialog stays open";
    EXPECT_EQ(editor.result(), 0);
    EXPECT_TRUE(snippets->list_snippets().empty()) << "nothing saved";
    QTest::keyClick(editor.name_field(), Qt::Key_Return);  // elsewhere Return still saves
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    EXPECT_EQ(snippets->list_snippets().size(), 1u);
}

TEST_F(SnippetEditorTest, AnEditKeepsTheOrderAndTheEditorCanRemoveEveryTag) {
    const std::int64_t package = add_package("Web");
    const std::int64_t id = add_snippet("moved", 7, "uptime", package, {"a", "b"});
    SnippetEditor editor(*snippets, id);
    EXPECT_EQ(editor.windowTitle(), "Edit Snippet");
    EXPECT_EQ(editor.package_choice()->currentText(), "Web");
    editor.show();
    QApplication::processEvents();
    for (int i = 0; i < 2; ++i) {
        QList<QPushButton*> pills = editor.tag_editor()->findChildren<QPushButton*>("tagPill");
        ASSERT_FALSE(pills.isEmpty());
        pills.front()->click();
        QApplication::processEvents();
    }
    EXPECT_TRUE(editor.tag_editor()->tags().isEmpty());
    EXPECT_EQ(save(editor), QDialog::Accepted);
    const Snippet stored = *snippets->get_snippet(id);
    EXPECT_EQ(stored.sort_order, 7);
    EXPECT_EQ(stored.tags, QStringList());
    EXPECT_EQ(stored.package_id, package);
}

TEST_F(SnippetEditorTest, ASnippetGoneMeanwhileIsNotWrittenAndAPackageGoneShowsAsNone) {
    const std::int64_t package = add_package("Gone");
    const std::int64_t id = add_snippet("doomed", 0, "true", package, {"x"});
    snippets->delete_package(package);
    SnippetEditor editor(*snippets, id);
    EXPECT_EQ(editor.package_choice()->currentText(), "— None —");
    snippets->delete_snippet(id);
    editor.name_field()->setText("resurrected");
    EXPECT_EQ(save(editor), QDialog::Accepted);
    EXPECT_TRUE(snippets->list_snippets().empty());
    EXPECT_EQ(db.fetchone("SELECT COUNT(*) FROM snippet_tags").value()[0].to_int(), 0) << "no tags written";

    SnippetEditor missing(*snippets, 4242);
    EXPECT_EQ(missing.windowTitle(), "Edit Snippet");
    EXPECT_TRUE(missing.name_field()->text().isEmpty());
}

TEST_F(SnippetEditorTest, PackageEditorTrimsRefusesBlanksAndRenamesInPlace) {
    {
        SnippetPackageEditor editor(*snippets);
        EXPECT_EQ(editor.windowTitle(), "New Package");
        editor.name_field()->setText("   ");
        EXPECT_EQ(save(editor), QDialog::Rejected);
        EXPECT_EQ(editor.error_line()->text(), "Name is required.");
        EXPECT_TRUE(snippets->list_packages().empty());
        editor.name_field()->setText("  Nginx ");
        EXPECT_EQ(save(editor), QDialog::Accepted);
        ASSERT_TRUE(editor.saved_id());
        EXPECT_EQ(snippets->list_packages().at(0).name, "Nginx");
    }
    {
        SnippetPackageEditor twin(*snippets);
        twin.name_field()->setText("Nginx");
        EXPECT_EQ(save(twin), QDialog::Accepted);
        EXPECT_EQ(snippets->list_packages().size(), 2u) << "names need not be unique";
    }
    SnippetPackage placed;
    placed.name = "Placed";
    placed.icon = "box";
    placed.sort_order = 5;
    const std::int64_t id = snippets->create_package(placed);
    {
        SnippetPackageEditor cancelled(*snippets, id);
        cancelled.show();
        button_named(&cancelled, "Cancel")->click();
        EXPECT_EQ(cancelled.saved_id(), std::nullopt);
    }
    SnippetPackageEditor rename(*snippets, id);
    EXPECT_EQ(rename.windowTitle(), "Rename Package");
    EXPECT_EQ(rename.name_field()->text(), "Placed");
    rename.name_field()->setText("Renamed");
    EXPECT_EQ(save(rename), QDialog::Accepted);
    EXPECT_EQ(rename.saved_id(), id);
    const std::vector<SnippetPackage> packages = snippets->list_packages();
    const auto renamed = std::find_if(packages.begin(), packages.end(), [&](const auto& p) { return p.id == id; });
    ASSERT_NE(renamed, packages.end());
    EXPECT_EQ(renamed->name, "Renamed");
    EXPECT_EQ(renamed->sort_order, 5);
    EXPECT_EQ(renamed->icon, "box");
}

TEST_F(SnippetEditorTest, RenamingAPackageDeletedMeanwhileEndsRejectedWithNothingWritten) {
    const std::int64_t id = add_package("Short-lived");
    SnippetPackageEditor editor(*snippets, id);
    snippets->delete_package(id);
    editor.name_field()->setText("Back again");
    EXPECT_EQ(save(editor), QDialog::Rejected);
    EXPECT_EQ(editor.saved_id(), std::nullopt);
    EXPECT_TRUE(snippets->list_packages().empty());

    SnippetPackageEditor never(*snippets, 4242);
    never.name_field()->setText("Nothing");
    EXPECT_EQ(save(never), QDialog::Rejected);
    EXPECT_TRUE(snippets->list_packages().empty());
}
