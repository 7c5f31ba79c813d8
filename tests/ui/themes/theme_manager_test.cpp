/*
 * Checks the path from a theme setting to what appears on screen: resolving the setting, loading a
 * template, filling in palette colours and the chosen font, and applying the result to the
 * application. The early tests compare text and use small templates in a temporary directory,
 * while the later ones load the real template and look at drawn pixels. The application's style
 * sheet, the palette behind Colors and the interface font size are shared by the whole process, so
 * ThemeFixture puts them back after each test. Colors::apply_palette has to come before rendering,
 * because placeholders take the colours current at that moment.
 */
#include "ui/themes/theme_manager.h"
#include "ui/themes/interface_font.h"

#include "base/constants.h"
#include "utils/logger.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

using namespace marivelt;

namespace {

// Any existing content is replaced, and the directory must already exist. A failed ASSERT leaves
// only this helper, so the calling test carries on. The file is closed when the QFile goes out of
// scope, so its content is on disk before the caller loads it.
void write_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Each test starts from the amber dark palette, which fixes the colours the expected strings spell
// out, such as #f97316 for {ACCENT}. The sheet is saved rather than assumed empty, so whatever the
// application wore before the test comes back.
struct ThemeFixture : ::testing::Test {
    QTemporaryDir dir;
    QString saved_sheet;
    void SetUp() override {
        saved_sheet = qApp->styleSheet();
        Colors::apply_palette("amber", "dark");
    }
    void TearDown() override {
        qApp->setStyleSheet(saved_sheet);
        // Zero clears the size a test may have applied, so that it does not carry over into the
        // next one.
        InterfaceFont::set_size(0);
        Colors::apply_palette("amber", "dark");
    }
};

}  // namespace

// Rendering is a pure text step here: no file is read and no widget is needed. An empty font name
// keeps the template's families and a size of 0 keeps its sizes. An unknown placeholder such as
// {NOT_A_KEY} stays in the text as written.
TEST_F(ThemeFixture, RenderTable) {
    struct Case {
        const char* name;
        QString text;
        QString font;
        int size;
        QString expected;
    };
    // Sizes scale by the wanted size over the first size in a plain QWidget block, rounded to
    // whole pixels. From 13 to 15, a 9px text gives 9 * 15 / 13 = 10.4, so 10px; from 13 to 20,
    // 11px gives 16.9, so 17px. Minimum heights follow the same ratio: 18px doubles to 36px when
    // 13 becomes 26. With a QWidget:hover block first, the later plain block's 10px is still the
    // base, so 12px becomes 12 * 11 / 10 = 13.2, so 13px. Without a plain block the base is 13,
    // which turns 26px into 40px at size 20.
    const Case cases[] = {
        {"placeholders", "a { color: {TEXT_PRIMARY}; border: {ACCENT} {ACCENT}; x: {NOT_A_KEY}; }", "", 0,
         "a { color: #fafaf9; border: #f97316 #f97316; x: {NOT_A_KEY}; }"},
        {"family in the first block only, every other size in proportion to its size",
         "QWidget { font-family: \"Inter\"; font-size: 13px; }\nQLabel { font-family: x; }\nQWidget { font-size: 9px; "
         "}",
         "JetBrains Mono", 15,
         "QWidget { font-family: \"JetBrains Mono\"; font-size: 15px; }\nQLabel { font-family: x; }\nQWidget { "
         "font-size: 10px; }"},
        {"titles and small texts keep their proportion",
         "QWidget { font-size: 13px; }\n#title { font-size:26px; }\n#note { font-size: 11px; }", "", 20,
         "QWidget { font-size: 20px; }\n#title { font-size:40px; }\n#note { font-size: 17px; }"},
        {"minimum heights grow with the text, other lengths stay",
         "QWidget { font-size: 13px; }\nQPushButton { min-height: 18px; padding: 6px 14px; max-height: 40px; }", "", 26,
         "QWidget { font-size: 26px; }\nQPushButton { min-height: 36px; padding: 6px 14px; max-height: 40px; }"},
        {"sizes in points are left as they are", "QWidget { font-size: 13px; }\nQLabel { font-size: 9pt; }", "", 26,
         "QWidget { font-size: 26px; }\nQLabel { font-size: 9pt; }"},
        {"system default", "QWidget{font-family:Arial;}", "System Default", 0,
         "QWidget{font-family: \"Segoe UI\", sans-serif;}"},
        {"two families, the first size is the body text's",
         "QWidget { font-family: a; font-size: 12px; font-family:  b; font-size: 14px; }", "Inter", 16,
         "QWidget { font-family: \"Inter\"; font-size: 16px; font-family: \"Inter\"; font-size: 19px; }"},
        {"nothing given leaves fonts", "QWidget { font-family: a; font-size: 12px; }", "", 0,
         "QWidget { font-family: a; font-size: 12px; }"},
        {"size only", "QWidget { font-family: a; font-size: 12px; }", "", 11,
         "QWidget { font-family: a; font-size: 11px; }"},
        {"selector with a pseudo state is no plain block",
         "QWidget:hover { font-size: 12px; }\nQWidget { font-size: 10px; }", "", 11,
         "QWidget:hover { font-size: 13px; }\nQWidget { font-size: 11px; }"},
        {"no QWidget block: sizes scale from the base size", "QLabel { font-size: 26px; }", "Inter", 20,
         "QLabel { font-size: 40px; }"},
        {"no QWidget block and no size", "QLabel { font-size: 12px; }", "Inter", 0, "QLabel { font-size: 12px; }"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ThemeManager::render_style_sheet(c.text, c.font, c.size), c.expected) << c.name;
    }
}

TEST_F(ThemeFixture, ApplyThemeSetsTheSheetAndFallsBackToDark) {
    // Only a dark template exists, so applying "light" below has to borrow it.
    write_file(dir.filePath("dark.qss"), "QWidget { font-family: \"Inter\"; font-size: 13px; color: {ACCENT}; }");
    ThemeManager manager(dir.path());
    EXPECT_EQ(manager.current_theme(), "dark");
    // The accent expected below, #2563eb, comes from this palette. It shows that the colours
    // follow the palette current when the theme is applied, even though the template text is the
    // dark one.
    Colors::apply_palette("azure", "light");
    manager.apply_theme(*qApp, "light", "Inter", 14);
    // The requested name is kept although the text came from the dark template, so the current
    // theme need not be one of the available themes, which reflect the template files found.
    EXPECT_EQ(manager.current_theme(), "light");
    EXPECT_EQ(qApp->styleSheet(), "QWidget { font-family: \"Inter\"; font-size: 14px; color: #2563eb; }");
    EXPECT_EQ(manager.get_available_themes(), QStringList{"dark"});
}

// "appearance.ui_font" arrives by sync too: an oversized name leaves one bounded log line.
TEST_F(ThemeFixture, AnOversizedFontNameIsLoggedAsABoundedPrefix) {
    write_file(dir.filePath("dark.qss"), "QWidget { font-family: \"Inter\"; font-size: 13px; }");
    QTemporaryDir logs;
    setup_logging(logs.path());
    // Two mebibytes of one letter, which is the 2097152 characters the log line has to report.
    const QString font = QString(QLatin1Char('F')).repeated(2 * 1024 * 1024);
    ThemeManager(dir.path()).apply_theme(*qApp, "dark", font, 13);
    // Log lines may still be waiting to be written, so they are flushed before the file is read.
    flush_logging();
    QFile file(logs.filePath("marivelt.log"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    const auto applied = std::find_if(lines.begin(), lines.end(),
                                      [](const QByteArray& line) { return line.contains("Applied theme: dark"); });
    ASSERT_NE(applied, lines.end());
    EXPECT_LT(applied->size(), 1000);
    // The name is cut to its first 200 characters, followed by an ellipsis, here as its three
    // UTF-8 bytes, and the full length. The size limit above leaves room for the rest of the line
    // but not for a longer piece of the name.
    EXPECT_TRUE(applied->contains("font=" + QByteArray(200, 'F') + "\xe2\x80\xa6 (2097152 characters)"))
        << applied->left(400).toStdString();
}

// "appearance.theme" arrives by sync too: a name is never a path to some other style sheet.
TEST_F(ThemeFixture, OnlyAKnownThemeNameLoadsATemplateOfItsOwn) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath("themes")));
    write_file(dir.filePath("themes/dark.qss"), "dark template");
    write_file(dir.filePath("themes/light.qss"), "light template");
    // This file exists in the theme directory and still must not load, so the choice depends on
    // the known names and not on which files are present. The outside template sits one level up,
    // where both the relative and the absolute name below would reach it if names were joined into
    // paths.
    write_file(dir.filePath("themes/sepia.qss"), "sepia template");
    write_file(dir.filePath("outside.qss"), "outside template");
    ThemeManager manager(dir.filePath("themes"));
    EXPECT_EQ(manager.load_theme("light"), "light template");
    EXPECT_EQ(manager.load_theme("sepia"), "dark template");
    EXPECT_EQ(manager.load_theme("../outside"), "dark template");
    EXPECT_EQ(manager.load_theme(dir.filePath("outside")), "dark template");
}

// "appearance.ui_font" arrives by sync too: a name that would close the quoted family and
// add rules of its own is refused, and the template's family stays.
TEST_F(ThemeFixture, AFontNameThatWouldLeaveItsQuotesIsRefused) {
    const QString text = "QWidget { font-family: \"Inter\"; font-size: 13px; }\nQLabel { color: red; }";
    // The names cover a closing quote, a semicolon, either brace, a backslash before a quote, and
    // a line break.
    for (const char* name :
         {"x\"; } QLabel { color: blue; } QWidget { font-family: \"y", "a;b", "a{b", "a}b", "a\\\"b", "a\nb"}) {
        // Refusing the name does not refuse the size: the family stays "Inter" while 13px still
        // becomes 14px.
        EXPECT_EQ(ThemeManager::render_style_sheet(text, name, 14),
                  "QWidget { font-family: \"Inter\"; font-size: 14px; }\nQLabel { color: red; }")
            << name;
        EXPECT_FALSE(is_acceptable_font_name(name)) << name;
    }
    // Spaces, digits, hyphens, underscores, dots and parentheses occur in ordinary family names
    // and have to stay acceptable.
    for (const char* name : {"JetBrains Mono", "Noto Sans CJK JP", "Gill Sans MT", "Font-Name_2.0 (Bold)"})
        EXPECT_TRUE(is_acceptable_font_name(name)) << name;

    write_file(dir.filePath("dark.qss"), text.toUtf8());
    ThemeManager manager(dir.path());
    // The size equals the template's own 13px, so with the name refused the applied sheet must
    // match the template text exactly.
    manager.apply_theme(*qApp, "dark", "x\"; } * { color: blue; } QWidget { font-family: \"y", 13);
    EXPECT_EQ(qApp->styleSheet(), text);
}

// With neither the requested template nor the dark fallback to be found, loading gives an empty
// text. Applying then changes nothing: the old sheet stays, and the current theme remains "dark"
// instead of taking the requested "light". Clearing the sheet here would leave the whole
// application unstyled.
TEST_F(ThemeFixture, MissingTemplateKeepsThePreviousSheet) {
    qApp->setStyleSheet("QLabel { color: red; }");
    ThemeManager manager(dir.filePath("missing"));
    EXPECT_TRUE(manager.load_theme("dark").isEmpty());
    manager.apply_theme(*qApp, "light");
    EXPECT_EQ(qApp->styleSheet(), "QLabel { color: red; }");
    EXPECT_EQ(manager.current_theme(), "dark");
    EXPECT_TRUE(manager.get_available_themes().isEmpty());
}

TEST_F(ThemeFixture, ShippedTemplateFillsEveryPlaceholder) {
    ThemeManager manager;
    const QString text = manager.load_theme("dark");
    ASSERT_FALSE(text.isEmpty());
    const QString sheet = ThemeManager::render_style_sheet(text, "Inter", 13);
    // The pattern wants capitals and underscores directly between braces, so ordinary rule blocks
    // with their spaces and lower-case properties do not match, while a misspelt or unknown colour
    // key does.
    EXPECT_FALSE(sheet.contains(QRegularExpression("\\{[A-Z_]+\\}"))) << "unfilled placeholder";
    for (const char* css_class : {"primary", "danger", "flat", "search"})
        EXPECT_TRUE(sheet.contains(QString("[cssClass=\"%1\"]").arg(css_class))) << css_class;
}

// A widget's own border rule can change how the style draws its sub-controls, so a plain box is
// compared with one that sets its own border. The arrows are looked for in the rendered picture,
// since the sheet's text cannot tell whether they were drawn.
TEST_F(ThemeFixture, SpinBoxArrowsDrawInBothThemesAlsoUnderAWidgetsOwnBorder) {
    const QString text = ThemeManager().load_theme("dark");
    ASSERT_FALSE(text.isEmpty());
    for (const char* theme : {"dark", "light"}) {
        SCOPED_TRACE(theme);
        Colors::apply_palette("amber", theme);
        qApp->setStyleSheet(ThemeManager::render_style_sheet(text, "Inter", 13));
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* plain = new QSpinBox(&window);
        auto* bordered = new QSpinBox(&window);
        // As the settings pages and editors style their boxes.
        bordered->setStyleSheet(QStringLiteral("QSpinBox { background: %1; color: %2; border: 1px solid %3; "
                                               "border-radius: 4px; padding: 4px 8px; font-size: 13px; }")
                                    .arg(Colors::BG_SURFACE, Colors::TEXT_PRIMARY, Colors::BORDER));
        for (QSpinBox* box : {plain, bordered}) {
            box->setRange(0, 100);
            // The middle of the range leaves room to step both ways, so neither arrow is drawn as
            // disabled.
            box->setValue(50);
            layout->addWidget(box);
        }
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        for (QSpinBox* box : {plain, bordered}) {
            const QImage image = box->grab().toImage();
            QStyleOptionSpinBox option;
            option.initFrom(box);
            // The option describes a complete spin box with both steps enabled, so that the style
            // works out the button rectangles for the layout actually drawn.
            option.subControls =
                QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField;
            option.frame = true;
            option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
            for (const auto control : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown}) {
                const QRect button = box->style()->subControlRect(QStyle::CC_SpinBox, &option, control, box);
                // An empty rectangle would mean there is no button to search, so the test stops
                // here instead of reporting a missing arrow.
                ASSERT_FALSE(button.isEmpty());
                int arrow_pixels = 0;
                // QRect's bottom and right are the last pixels inside it, hence the inclusive
                // comparisons.
                for (int y = button.top(); y <= button.bottom(); ++y) {
                    for (int x = button.left(); x <= button.right(); ++x) {
                        // A pixel counts when each channel is within 23 of 0x8c, which is 140, so
                        // from 117 to 163. The same grey is expected in both themes.
                        const QColor pixel = image.pixelColor(x, y);
                        // The arrow's grey, blended at its edges.
                        if (std::abs(pixel.red() - 0x8c) < 24 && std::abs(pixel.green() - 0x8c) < 24 &&
                            std::abs(pixel.blue() - 0x8c) < 24)
                            ++arrow_pixels;
                    }
                }
                // A handful of pixels is enough to tell an arrow from an empty button without
                // fixing its exact shape.
                EXPECT_GE(arrow_pixels, 8)
                    << (box == plain ? "plain " : "bordered ") << (control == QStyle::SC_SpinBoxUp ? "up" : "down");
            }
        }
    }
}

TEST_F(ThemeFixture, ComboBoxArrowsDrawInBothThemesAlsoUnderAWidgetsOwnBorder) {
    const QString text = ThemeManager().load_theme("dark");
    ASSERT_FALSE(text.isEmpty());
    for (const char* theme : {"dark", "light"}) {
        SCOPED_TRACE(theme);
        Colors::apply_palette("amber", theme);
        qApp->setStyleSheet(ThemeManager::render_style_sheet(text, "Inter", 13));
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* plain = new QComboBox(&window);
        auto* bordered = new QComboBox(&window);
        // As the settings pages style their lists.
        bordered->setStyleSheet(QStringLiteral("QComboBox { background: %1; color: %2; border: 1px solid %3; "
                                               "border-radius: 4px; padding: 4px 8px; font-size: 13px; }")
                                    .arg(Colors::BG_SURFACE, Colors::TEXT_PRIMARY, Colors::BORDER));
        for (QComboBox* box : {plain, bordered}) {
            box->addItems({QStringLiteral("block"), QStringLiteral("underline")});
            // Gives the short entries enough room that their text stays clear of the strip
            // searched for the arrow.
            box->setMinimumWidth(160);
            layout->addWidget(box);
        }
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        for (QComboBox* box : {plain, bordered}) {
            const QImage image = box->grab().toImage();
            // The arrow sits in the box's right end, right of the text.
            const QRect end(box->width() - 24, 0, 24, box->height());
            int arrow_pixels = 0;
            for (int y = end.top(); y <= end.bottom(); ++y) {
                for (int x = end.left(); x <= end.right(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    if (std::abs(pixel.red() - 0x8c) < 24 && std::abs(pixel.green() - 0x8c) < 24 &&
                        std::abs(pixel.blue() - 0x8c) < 24)
                        ++arrow_pixels;
                }
            }
            EXPECT_GE(arrow_pixels, 8) << (box == plain ? "plain" : "bordered");
        }
    }
}

// The colour of the strongest-coloured pixels of a picture: a message box's own icons are drawn in one.
QColor main_colour(const QImage& image) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Half-transparent edge pixels and weakly coloured ones, such as white or grey marks
            // inside the icon, are left out, so blending cannot shift the result.
            if (pixel.alpha() == 255 && pixel.hsvSaturation() > 100) ++counts[pixel.rgb()];
        }
    }
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    // A picture without any strongly coloured opaque pixel gives an invalid QColor, which equals
    // none of the expected colours and so fails the comparison.
    return most == counts.end() ? QColor() : QColor(most->first);
}

TEST_F(ThemeFixture, MessageBoxesWearTheProgramsOwnPicturesAndPlainButtons) {
    const QString text = ThemeManager().load_theme("dark");
    ASSERT_FALSE(text.isEmpty());
    struct Case {
        QMessageBox::Icon icon;
        const char* colour;
    };
    // Question and information share one blue, and the colours stay the same in both themes.
    const Case cases[] = {{QMessageBox::Question, "#3b82f6"},
                          {QMessageBox::Information, "#3b82f6"},
                          {QMessageBox::Warning, "#f59e0b"},
                          {QMessageBox::Critical, "#ef4444"}};
    for (const char* theme : {"dark", "light"}) {
        Colors::apply_palette("amber", theme);
        qApp->setStyleSheet(ThemeManager::render_style_sheet(text, "Inter", 13));
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << theme << " icon " << c.icon);
            QMessageBox box(c.icon, QStringLiteral("Delete"), QStringLiteral("Delete \"web\"?"),
                            QMessageBox::Yes | QMessageBox::No);
            box.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
            // This is the object name Qt gives the icon label inside a QMessageBox, which offers
            // no accessor for the label itself.
            const auto* picture = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"));
            ASSERT_NE(picture, nullptr);
            ASSERT_FALSE(picture->pixmap().isNull());
            EXPECT_EQ(main_colour(picture->pixmap().toImage()), QColor(c.colour));
            // The buttons carry text only, whatever icons the platform style would add to standard
            // buttons.
            for (QAbstractButton* button : box.buttons())
                EXPECT_TRUE(button->icon().isNull()) << button->text().toStdString();
        }
    }
}

// This test does not use ThemeFixture, so it saves and restores the application palette itself.
// The checks are EXPECTs, which let a failing test still reach the restore at the end.
TEST(ResolveThemeSetting, FollowsThePaletteForAutoAndTakesOnlyTheKnownThemes) {
    const QPalette saved = QGuiApplication::palette();
    // The test platform, like a plain X session, has no colour scheme or palette of its own.
    EXPECT_EQ(resolve_theme_setting("auto"), "dark");
    EXPECT_EQ(resolve_theme_setting("dark"), "dark");
    EXPECT_EQ(resolve_theme_setting("light"), "light");
    // The setting arrives by sync too: anything else is no template's name.
    for (const char* other : {"sepia", "Light", "../../../tmp/x", "/etc/x", ""})
        EXPECT_EQ(resolve_theme_setting(other), "dark") << other;

    QPalette light;
    // A bright window with dark text reads as a light desktop. The next palette swaps the two, so
    // a result stuck on either answer would fail one of the checks.
    light.setColor(QPalette::Window, QColor("#f0f0f0"));
    light.setColor(QPalette::WindowText, QColor("#101010"));
    QGuiApplication::setPalette(light);
    EXPECT_EQ(resolve_theme_setting("auto"), "light");

    QPalette dark;
    dark.setColor(QPalette::Window, QColor("#202020"));
    dark.setColor(QPalette::WindowText, QColor("#eeeeee"));
    QGuiApplication::setPalette(dark);
    EXPECT_EQ(resolve_theme_setting("auto"), "dark");

    QPalette undecided;
    // Window and text are equally bright, so the palette favours neither theme and the tie goes to
    // dark.
    undecided.setColor(QPalette::Window, QColor("#808080"));
    undecided.setColor(QPalette::WindowText, QColor("#808080"));
    QGuiApplication::setPalette(undecided);
    EXPECT_EQ(resolve_theme_setting("auto"), "dark");
    QGuiApplication::setPalette(saved);
}
