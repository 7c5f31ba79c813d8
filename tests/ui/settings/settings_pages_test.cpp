/*
 * Checks the settings pages against the settings file beneath them: what a control shows for a
 * stored value, what a change writes back, and which change signal the dialog sends on. A test
 * first writes a file and loads it with start_with, then builds the dialog or the key binding page
 * on that configuration, drives its widgets, and reads the result from the file, the held
 * configuration or the widgets. Plain controls are covered by one table of cases, while key
 * bindings, layout, failed writes, theme changes and the mouse wheel have tests of their own.
 */
#include "base/config.h"
#include "build_paths.h"
#include "ui/settings/keybinding_settings.h"
#include "ui/settings/settings_dialog.h"
#include "ui/settings/settings_form.h"
#include "ui/settings/settings_test_support.h"
#include "ui/widgets/toast.h"
#include "ui/widgets/toggle_switch.h"
#include "utils/worker_pool.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace marivelt;
using namespace marivelt::test;

namespace {

const QString PAGES_DEFAULTS = QStringLiteral(MARIVELT_RUNTIME_DIR "/resources/default_config.json");

// The configuration is empty until start_with runs, so a test calls that before open_dialog, which
// dereferences it. Dialogs are locals of the tests and so are destroyed before the configuration
// and the workers they were given.
struct SettingsFixture : ::testing::Test {
    QTemporaryDir dir;
    WorkerPool workers;
    std::unique_ptr<ConfigManager> config;

    // A settings file holding `stored` over the defaults, and the configuration read from it.
    void start_with(const std::string& stored) {
        // The file has to be there before the manager is built on the folder. Calling this again
        // in a loop replaces both file and manager, so a dialog from the previous round must be
        // gone by then.
        write_bytes(dir.filePath("config.json"), QByteArray::fromStdString(stored));
        config = std::make_unique<ConfigManager>(dir.path(), PAGES_DEFAULTS);
    }
    QByteArray file() const { return file_bytes(dir.filePath("config.json")); }
    // Parses the file afresh at each call, so it proves what reached the disk and not only what
    // the configuration holds in memory. A missing last key comes back as null, which equals none
    // of the expected values.
    Json stored(const std::string& key) const {
        Json value = Json::parse(file().toStdString());
        // Walks the dotted key one level at a time. For "terminal.font_size" the first dot is at
        // 8, giving "terminal"; the next search starts at 9 and finds no dot, so the rest,
        // "font_size", is the last piece and the loop ends.
        for (std::size_t start = 0, dot = 0; dot != std::string::npos; start = dot + 1) {
            dot = key.find('.', start);
            value = value.value(key.substr(start, dot == std::string::npos ? std::string::npos : dot - start), Json());
        }
        return value;
    }
    std::unique_ptr<SettingsDialog> open_dialog() { return std::make_unique<SettingsDialog>(*config, workers); }
};

// One control of a plain page: how it shows a stored value the page cannot take as it
// is, and what one change stores.
struct ControlCase {
    // Serves twice: as the dotted path in the configuration and as the object name by which the
    // widget is found.
    const char* key;
    SettingsDialog::Row row;
    const char* stored;  // the settings file's value, as JSON
    QString shown;       // what the control shows for it
    // Must set a value other than the one shown, since Qt's value signals stay quiet when nothing
    // changes and nothing would be saved.
    std::function<void(QWidget*)> change;
    const char* expected;  // the stored value after the change, as JSON
    // False for the General and Clipboard cases, where neither of the two signals may come.
    bool announced;        // the dialog re-emits the page's change signal
};

// Brings the different kinds of control down to one text, so the table can hold a plain string for
// each. An unknown kind gives "?", which no case expects.
QString shown_value(QWidget* control) {
    if (auto* box = qobject_cast<QSpinBox*>(control)) return QString::number(box->value());
    if (auto* box = qobject_cast<QComboBox*>(control)) return box->currentText();
    if (auto* slider = qobject_cast<QSlider*>(control)) return QString::number(slider->value());
    if (auto* toggle = qobject_cast<ToggleSwitch*>(control)) return toggle->is_checked() ? "on" : "off";
    return "?";
}

// The control must be a spin box. setValue limits the number to the box's range, so the cases use
// numbers within it.
void spin_to(QWidget* control, int value) {
    qobject_cast<QSpinBox*>(control)->setValue(value);
}
// The text must match an entry exactly, including case; findText gives -1 for an unknown one,
// which would clear the selection.
void pick(QWidget* control, const QString& text) {
    auto* box = qobject_cast<QComboBox*>(control);
    box->setCurrentIndex(box->findText(text));
}

// The stored values are mostly ones the control cannot show unchanged. Numbers outside the range
// go to the nearest end (900 shows as 200, 3 as 10), the text "big" in a number's place falls back
// to 25, an unknown name such as "crimson" gives way to "amber", and "LIGHT" is matched regardless
// of case. The lower-case "dark" and "bar" show that the stored word differs from the displayed
// one.
const ControlCase CONTROL_CASES[] = {
    {"general.confirm_close_app", SettingsDialog::GENERAL, "false", "off",
     [](QWidget* c) { qobject_cast<ToggleSwitch*>(c)->set_checked(true); }, "true", false},
    {"general.close_to_tray", SettingsDialog::GENERAL, "1", "on",
     [](QWidget* c) { qobject_cast<ToggleSwitch*>(c)->set_checked(false); }, "false", false},
    {"clipboard.vnc_paste_delay_ms", SettingsDialog::CLIPBOARD, "900", "200", [](QWidget* c) { spin_to(c, 7); }, "7",
     false},
    {"clipboard.text_size_limit_kb", SettingsDialog::CLIPBOARD, "3", "10", [](QWidget* c) { spin_to(c, 60); }, "60",
     false},
    {"clipboard.image_size_limit_mb", SettingsDialog::CLIPBOARD, "\"big\"", "25", [](QWidget* c) { spin_to(c, 30); },
     "30", false},
    {"appearance.palette", SettingsDialog::APPEARANCE, "\"crimson\"", "amber", [](QWidget* c) { pick(c, "violet"); },
     "\"violet\"", true},
    {"appearance.theme", SettingsDialog::APPEARANCE, "\"LIGHT\"", "Light", [](QWidget* c) { pick(c, "Dark"); },
     "\"dark\"", true},
    {"appearance.ui_font_size", SettingsDialog::APPEARANCE, "40", "20", [](QWidget* c) { spin_to(c, 11); }, "11", true},
    {"appearance.opacity", SettingsDialog::APPEARANCE, "10", "50",
     [](QWidget* c) { qobject_cast<QSlider*>(c)->setValue(80); }, "80", true},
    {"terminal.cursor_style", SettingsDialog::TERMINAL, "\"beam\"", "Block", [](QWidget* c) { pick(c, "Bar"); },
     "\"bar\"", true},
    {"terminal.font_size", SettingsDialog::TERMINAL, "2", "8", [](QWidget* c) { spin_to(c, 14); }, "14", true},
    {"terminal.scrollback", SettingsDialog::TERMINAL, "500000", "100000", [](QWidget* c) { spin_to(c, 5000); }, "5000",
     true},
    {"terminal.cursor_blink", SettingsDialog::TERMINAL, "false", "off",
     [](QWidget* c) { qobject_cast<ToggleSwitch*>(c)->set_checked(true); }, "true", true},
};

}  // namespace

TEST_F(SettingsFixture, EachControlShowsWhatItCanWritesNothingUntilChangedThenSavesOneTypedValue) {
    for (const ControlCase& test : CONTROL_CASES) {
        SCOPED_TRACE(test.key);
        const std::string key = test.key;
        const auto dot = key.find('.');
        // Puts the single value into its section: "terminal.font_size" with 2 becomes {"terminal":
        // {"font_size": 2}}. The value goes in as raw JSON, so a string case carries its own
        // quotes.
        start_with("{\"" + key.substr(0, dot) + "\": {\"" + key.substr(dot + 1) + "\": " + test.stored + "}}");
        // Both copies are taken after loading and before the dialog exists, so a difference later
        // can only come from building the dialog.
        const QByteArray before = file();
        const Json held_before = config->all();

        auto dialog = open_dialog();
        QSignalSpy terminal_changes(dialog.get(), &SettingsDialog::terminal_settings_changed);
        QSignalSpy appearance_changes(dialog.get(), &SettingsDialog::appearance_settings_changed);
        auto* control = dialog->page(test.row)->findChild<QWidget*>(QString::fromLatin1(test.key));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(shown_value(control), test.shown);
        // A corrected value is for display only: with 900 stored the box shows 200, yet the file
        // keeps 900 until the user changes it.
        EXPECT_EQ(file(), before) << "building wrote the file";
        EXPECT_EQ(config->all(), held_before) << "building changed the held settings";

        test.change(control);
        // Compared as JSON, so the type counts too: 80 saved as the string "80" would fail.
        EXPECT_EQ(stored(key), Json::parse(test.expected));
        const int announcements = terminal_changes.count() + appearance_changes.count();
        EXPECT_EQ(announcements, test.announced ? 1 : 0);
        // The sum above allows one signal at most, and this names which one. For a Terminal case
        // both being 1 leaves none for appearance; for General and Clipboard the sum of 0 rules
        // out both.
        EXPECT_EQ(test.row == SettingsDialog::TERMINAL ? terminal_changes.count() : appearance_changes.count(),
                  test.announced ? 1 : 0);
    }
}

TEST_F(SettingsFixture, ANumberTypedKeyByKeyIsSavedWithoutLeavingTheBox) {
    start_with("{}");
    auto dialog = open_dialog();
    auto* box = dialog->page(SettingsDialog::CLIPBOARD)->findChild<QSpinBox*>("clipboard.vnc_paste_delay_ms");
    // With the old number selected, the first digit replaces it instead of being added to it.
    box->selectAll();
    QTest::keyClicks(box, "12");
    // The focus never leaves the box and Enter is not pressed, so the value must be saved as the
    // keys arrive. The following 0 is appended to 12 and makes 120, still within the limit of 200.
    EXPECT_EQ(stored("clipboard.vnc_paste_delay_ms"), 12);
    QTest::keyClicks(box, "0");
    EXPECT_EQ(stored("clipboard.vnc_paste_delay_ms"), 120);
}

TEST_F(SettingsFixture, ADialogOpenedLaterReadsWhatChangedMeanwhile) {
    start_with("{}");
    {
        // The block destroys the first dialog before the settings change, so the second one has to
        // take its values from the configuration.
        auto first = open_dialog();
        auto* font = first->page(SettingsDialog::TERMINAL)->findChild<QComboBox*>("terminal.font_family");
        EXPECT_EQ(font->currentText(), "JetBrains Mono");
    }
    config->set("terminal.font_family", "Fira Code");
    config->set("general.confirm_close_tab", false);
    auto second = open_dialog();
    EXPECT_EQ(second->page(SettingsDialog::TERMINAL)->findChild<QComboBox*>("terminal.font_family")->currentText(),
              "Fira Code");
    EXPECT_FALSE(
        second->page(SettingsDialog::GENERAL)->findChild<ToggleSwitch*>("general.confirm_close_tab")->is_checked());
}

TEST_F(SettingsFixture, SidebarRowsShowTheirPages) {
    start_with("{}");
    auto dialog = open_dialog();
    const QStringList expected = {"General", "Terminal", "Appearance", "Clipboard", "Key Bindings",
                                  "Sync",    "Updates",  "Backup",     "About"};
    // Stops the test on a different count, because item() returns null for a row that does not
    // exist and the loop would dereference it.
    ASSERT_EQ(dialog->sidebar()->count(), expected.size());
    for (int row = 0; row < expected.size(); ++row) {
        EXPECT_EQ(dialog->sidebar()->item(row)->text(), expected[row]);
        dialog->sidebar()->setCurrentRow(row);
        EXPECT_EQ(dialog->pages()->currentIndex(), row);
    }
    auto* credits = dialog->page(SettingsDialog::ABOUT)->findChild<QLabel*>("credits");
    ASSERT_NE(credits, nullptr);
    EXPECT_EQ(credits->text(), "Built with Qt · libssh · OpenSSL · QCoro · SQLite · libzip");
}

// The General page's two sections have forms of their own: their right-aligned labels end at one
// edge, so "Confirm on exit" does not look indented against the other group's longer label.
TEST_F(SettingsFixture, TheLabelsOfAPagesSectionsEndAtOneEdge) {
    start_with("{}");
    auto dialog = open_dialog();
    dialog->show();
    // The labels get their final positions only once the dialog is laid out and shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    QWidget* general = dialog->page(SettingsDialog::GENERAL);
    QList<int> right_edges;
    for (const QString& text : {QStringLiteral("Confirm on exit"), QStringLiteral("Confirm on tab close"),
                                QStringLiteral("Minimize to tray on close")}) {
        QLabel* label = nullptr;
        for (QLabel* candidate : general->findChildren<QLabel*>())
            if (candidate->text() == text) label = candidate;
        ASSERT_NE(label, nullptr) << text.toStdString();
        // The labels sit in different forms, so their right edges are compared only after being
        // mapped to the page they share.
        right_edges << label->mapTo(general, QPoint(label->width(), 0)).x();
    }
    EXPECT_EQ(right_edges[0], right_edges[2]);
    EXPECT_EQ(right_edges[1], right_edges[2]);
}

TEST_F(SettingsFixture, ASettingsFileThatCannotBeWrittenWarnsAndTheChangeStillHolds) {
    start_with("{}");
    // The settings are already loaded, so swapping the file for a folder of the same name affects
    // only the write that follows.
    QFile::remove(dir.filePath("config.json"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("config.json"));  // CI runs as root: only a folder stops the write
    QWidget toast_parent;
    // The parent is set before the change so that the warning becomes its child and can be found
    // below. The manager is a singleton and outlives this local widget, hence the reset to null at
    // the end; the checks in between are EXPECTs, which do not leave the test early and skip it.
    ToastManager::instance().set_parent(&toast_parent);
    auto dialog = open_dialog();
    QSignalSpy changes(dialog.get(), &SettingsDialog::appearance_settings_changed);
    dialog->page(SettingsDialog::APPEARANCE)->findChild<QSpinBox*>("appearance.ui_font_size")->setValue(15);
    // The new size is held in memory and announced once although it could not be written, so the
    // running program still follows the user's choice.
    EXPECT_EQ(config->get_int("appearance.ui_font_size", 0), 15);
    EXPECT_EQ(changes.count(), 1);
    bool warned = false;
    // Other toasts may be present; one warning with the right beginning is enough. The rest of the
    // message is left open, as it depends on the cause of the failure.
    for (auto* toast : toast_parent.findChildren<ToastNotification*>())
        warned =
            warned || (toast->toast_type() == "warning" && toast->message().startsWith("Could not save settings: "));
    EXPECT_TRUE(warned);
    ToastManager::instance().set_parent(nullptr);
}

// Only the rows a case is about are listed; count covers the whole list, without the page keys
// that the table adds.
struct KeybindingCase {
    const char* name;
    const char* stored;
    std::vector<std::pair<int, KeybindingRow>> rows;  // row index and expected content
    std::size_t count;
};

TEST_F(SettingsFixture, KeyBindingsOverlayTheDefaultsInTheirCurrentForm) {
    // There are 18 default actions. A stored name that belongs to one of them changes or keeps its
    // row, so the count stays 18; an unknown name is added at index 18 and makes 19. Two spellings
    // of one action share a single row, here with "Alt+Q" as the result. A list or a number in
    // place of the object leaves the defaults as they are.
    const KeybindingCase cases[] = {
        {"old palette shortcut", R"({"command_palette": "Ctrl+K"})", {{0, {"Command Palette", "Ctrl+Shift+K"}}}, 18},
        {"own action",
         R"({"my_action": "Alt+M"})",
         {{18, {"My Action", "Alt+M"}}, {16, {"New Snippet", "Ctrl+Shift+N"}}, {17, {"Reconnect", "Ctrl+Shift+R"}}},
         19},
        {"two names of one action",
         R"({"close_tab": "Ctrl+W", "Close Tab": "Alt+Q"})",
         {{3, {"Close Tab", "Alt+Q"}}},
         18},
        {"name without underscore", R"({"fullscreen": "F12"})", {{18, {"Fullscreen", "F12"}}}, 19},
        {"a list", R"([1, 2])", {{0, {"Command Palette", "Ctrl+Shift+K"}}}, 18},
        {"a number", R"(7)", {{3, {"Close Tab", "Ctrl+Shift+W"}}}, 18},
    };
    for (const KeybindingCase& test : cases) {
        SCOPED_TRACE(test.name);
        start_with(std::string("{\"keybindings\": ") + test.stored + "}");
        const QByteArray before = file();
        // The page is built directly, without the dialog, as it needs nothing but the
        // configuration.
        KeybindingSettings page(*config);
        EXPECT_EQ(file(), before);
        // These rows carry the stored shortcuts, while the table shows the keys that really act,
        // so the contents are compared here and the table only by its length.
        const std::vector<KeybindingRow> rows = keybinding_rows(config->get("keybindings"));
        ASSERT_EQ(rows.size(), test.count);
        // The table adds the four page keys, which no stored pair changes.
        ASSERT_EQ(page.table()->rowCount(), static_cast<int>(test.count) + 4);
        for (const auto& [row, content] : test.rows) {
            EXPECT_EQ(rows.at(row).first, content.first) << row;
            EXPECT_EQ(rows.at(row).second, content.second) << row;
        }
        page.reset_to_defaults();
        // Resetting stores an empty object rather than a copy of the defaults, and it also
        // replaces a stored list or number. A page with an own action goes from 19 + 4 rows back
        // to 18 + 4.
        EXPECT_EQ(stored("keybindings"), Json::object());
        EXPECT_EQ(page.table()->rowCount(), 18 + 4);
    }
}

TEST_F(SettingsFixture, KeyBindingsShowTheKeysThatActAndMarkTheOthers) {
    start_with(R"({"keybindings": {"close_tab": "Alt+Q", "command_palette": "Ctrl+K", "my_action": "Alt+M"}})");
    KeybindingSettings page(*config);
    // The 23 rows are the 18 defaults, one own action and four page keys. The 12 actions that work
    // come first, then the page keys, then the seven without effect. Close Tab keeps
    // "Ctrl+Shift+W" although "Alt+Q" is stored, and the own action is listed but not available.
    const std::vector<std::pair<QString, QString>> expected = {
        {"Command Palette", "Ctrl+Shift+K"},
        {"Settings", "Ctrl+,"},
        {"Close Tab", "Ctrl+Shift+W"},
        {"Next Tab", "Ctrl+Tab"},
        {"Previous Tab", "Ctrl+Shift+Tab"},
        {"Copy", "Ctrl+Shift+C"},
        {"Paste", "Ctrl+Shift+V"},
        {"Toggle Fullscreen", "F11"},
        {"Split Vertical", "Ctrl+Shift+E"},
        {"Split Horizontal", "Ctrl+Shift+O"},
        {"Broadcast Mode", "Ctrl+Shift+B"},
        {"Reconnect", "Ctrl+Shift+R"},
        {"Go to Vault", "Ctrl+1"},
        {"Go to Connections", "Ctrl+2"},
        {"Go to SFTP", "Ctrl+3"},
        {"Go to Tunneling", "Ctrl+4"},
        {"New Host", "not available"},
        {"Find", "not available"},
        {"New Connection", "not available"},
        {"Search Terminal", "not available"},
        {"Toggle Side Panel", "not available"},
        {"New Snippet", "not available"},
        {"My Action", "not available"},
    };
    // Must hold before the loop, which indexes the expected rows by the table's row number.
    ASSERT_EQ(page.table()->rowCount(), static_cast<int>(expected.size()));
    for (int row = 0; row < page.table()->rowCount(); ++row) {
        EXPECT_EQ(page.table()->item(row, 0)->text(), expected[row].first) << row;
        EXPECT_EQ(page.table()->item(row, 1)->text(), expected[row].second) << row;
    }
    // The rebinding that does not act is named as such; an old form of the fixed key is not.
    EXPECT_TRUE(page.table()->item(2, 1)->toolTip().contains("Alt+Q"))
        << page.table()->item(2, 1)->toolTip().toStdString();
    EXPECT_TRUE(page.table()->item(0, 1)->toolTip().isEmpty());
}

TEST_F(SettingsFixture, KeyBindingColoursFollowAThemeSwitchedWhileThePageIsOpen) {
    start_with("{}");
    LiveTheme theme;
    // The page is built under the dark theme and checked under the light one, so colours fixed at
    // building time would fail.
    theme.switch_to("dark");
    KeybindingSettings page(*config);
    theme.switch_to("light");
    // Listed after the switch, so these are the light theme's colours. Rows 0 and 11, Command
    // Palette and Reconnect, have working keys and use the primary colour; row 16, New Host, is
    // not available and is muted.
    const std::vector<std::pair<int, QString>> rows = {
        {0, Colors::TEXT_PRIMARY}, {11, Colors::TEXT_PRIMARY}, {16, Colors::TEXT_MUTED}};
    for (const auto& [row, colour] : rows) {
        EXPECT_EQ(page.table()->item(row, 1)->foreground().color(), QColor(colour))
            << page.table()->item(row, 1)->text().toStdString();
    }
}

TEST_F(SettingsFixture, TheImageLimitIsShownAsNotApplyingHere) {
    start_with("{}");
    auto dialog = open_dialog();
    QWidget* page = dialog->page(SettingsDialog::CLIPBOARD);
    auto* box = page->findChild<QSpinBox*>("clipboard.image_size_limit_mb");
    ASSERT_NE(box, nullptr);
    // The box is disabled for the user but still shows the default of 25. Disabling does not stop
    // setValue, which is how the table of cases can change this same box.
    EXPECT_FALSE(box->isEnabled());
    EXPECT_EQ(box->value(), 25);
    auto* note = page->findChild<QLabel*>("imageLimitNote");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->text().startsWith("Does not apply on this platform")) << note->text().toStdString();
}

// The wheel turned to scroll a page passes over its lists and number boxes without
// changing a value, and so without saving one.
TEST_F(SettingsFixture, TheWheelOverAListOrANumberWithoutFocusChangesNothingOnAnyPage) {
    start_with("{}");
    auto dialog = open_dialog();
    dialog->show();
    const QByteArray before = file();
    int turned = 0;
    for (int row = 0; row < dialog->pages()->count(); ++row) {
        // Makes the page the visible one, so its controls have a real size and place when the
        // wheel event is aimed at their centre.
        dialog->pages()->setCurrentIndex(row);
        QWidget* page = dialog->page(static_cast<SettingsDialog::Row>(row));
        ASSERT_NE(page, nullptr);
        QList<QWidget*> controls;
        for (QComboBox* list : page->findChildren<QComboBox*>()) controls << list;
        for (QAbstractSpinBox* number : page->findChildren<QAbstractSpinBox*>()) controls << number;
        for (QWidget* control : controls) {
            // A disabled control ignores the wheel in any case and would prove nothing; the image
            // limit box is one of these.
            if (!control->isEnabled()) continue;
            SCOPED_TRACE(control->objectName().toStdString());
            // The rule is about controls without focus, so one that already had it would test
            // something else.
            ASSERT_FALSE(control->hasFocus());
            const QString shown = qobject_cast<QComboBox*>(control) ? qobject_cast<QComboBox*>(control)->currentText()
                                                                    : qobject_cast<QAbstractSpinBox*>(control)->text();
            // One notch down and two up. With a single turn each way a control that reacted would
            // end where it began; the second turn up leaves a mid-range number one step off, as 50
            // would go to 49, 50 and 51.
            for (const int delta : {-120, 120, 120}) {
                const QPointF at(control->width() / 2.0, control->height() / 2.0);
                QWheelEvent wheel(at, control->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                // Sent straight to the control and handled before the call returns, so the real
                // pointer position plays no part and the text can be read at once.
                QCoreApplication::sendEvent(control, &wheel);
            }
            const QString after = qobject_cast<QComboBox*>(control) ? qobject_cast<QComboBox*>(control)->currentText()
                                                                    : qobject_cast<QAbstractSpinBox*>(control)->text();
            EXPECT_EQ(after, shown);
            ++turned;
        }
    }
    // Guards against an empty pass: if the searches found few controls, the checks in the loop
    // would hardly run.
    EXPECT_GE(turned, 10) << "the lists and number boxes of every page were reached";
    EXPECT_EQ(file(), before);
}
