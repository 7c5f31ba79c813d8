/*
 * Checks how the splash screen turns an SVG template into the picture it shows. The patching
 * function is run as a pure text step on a small template and compared byte for byte. A live
 * widget is then checked for its starting state, its updates and the installed template.
 */
#include "ui/splash_screen.h"

#include "base/constants.h"
#include "base/install_dir.h"
#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <gtest/gtest.h>

using namespace marivelt;

namespace {

// Two bars and two "Initializing…" texts, so that a replacement reaching past the first match
// shows up as a difference.
const QByteArray TEMPLATE =
    R"(<svg><rect x="1" width="0" height="4" rx="2" fill="#22D3EE" opacity="0.5" id="splash-progress-bar"/>)"
    "<text>Initializing…</text><text>v0.1.0</text>"
    R"(<rect width="0" height="4" rx="2" fill="#22D3EE" opacity="0.5" id="splash-progress-bar"/>)"
    "<text>Initializing…</text></svg>";

// Builds the expected result: first bar, first message and version filled in, the second bar and
// message left as in TEMPLATE. The message must come already escaped.
QByteArray patched(const QString& version, int progress, const QString& message) {
    return QByteArray(R"(<svg><rect x="1" width=")") + QByteArray::number(progress) +
           R"(" height="4" rx="2" fill="#22D3EE" opacity="0.5" id="splash-progress-bar"/>)" + "<text>" +
           message.toUtf8() + "</text><text>v" + version.toUtf8() + "</text>" +
           R"(<rect width="0" height="4" rx="2" fill="#22D3EE" opacity="0.5" id="splash-progress-bar"/>)" +
           "<text>Initializing…</text></svg>";
}

}  // namespace

TEST(SplashScreen, PatchTable) {
    struct Case {
        int progress;
        QString message;
        int width;
        QString written;
    };
    // The bar is 240 wide at 100 percent and rounds to the nearest whole unit: 2 gives 4.8, so 5,
    // and 28 gives 67.2, so 67. Progress outside 0 to 100 is clamped, and markup characters in the
    // message are escaped.
    const Case cases[] = {
        {0, "", 0, ""},
        {2, "Starting Marivelt…", 5, "Starting Marivelt…"},
        {4, "Loading fonts…", 10, "Loading fonts…"},
        {15, "x", 36, "x"},
        {20, "x", 48, "x"},
        {28, "x", 67, "x"},
        {35, "x", 84, "x"},
        {50, "x", 120, "x"},
        {62, "x", 149, "x"},
        {74, "x", 178, "x"},
        {85, "x", 204, "x"},
        {100, "Ready", 240, "Ready"},
        {150, "x", 240, "x"},
        {-5, "x", 0, "x"},
        {9, "Loading <b>&amp; \"font\".ttf</b>…", 22, "Loading &lt;b&gt;&amp;amp; &quot;font&quot;.ttf&lt;/b&gt;…"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplashScreen::_patch_svg(TEMPLATE, "2.9.876", c.progress, c.message),
                  patched("2.9.876", c.width, c.written))
            << c.progress << " " << c.message.toStdString();
    }
}

// A bare width="0" without the bar's other attributes is no marker, and neither is a text other
// than the expected ones.
TEST(SplashScreen, MissingMarkersLeaveTheirPartsUnchanged) {
    const QByteArray plain = "<svg><text>Hello</text><rect width=\"0\"/></svg>";
    EXPECT_EQ(SplashScreen::_patch_svg(plain, "1.0", 50, "Loading"), plain);
}

TEST(SplashScreen, StartsAtZeroAndKeepsOnlyTheLastUpdate) {
    SplashScreen splash;
    EXPECT_EQ(splash.progress(), 0);
    EXPECT_EQ(splash.message(), "Initializing…");
    EXPECT_EQ(splash.version(), APP_VERSION);
    EXPECT_EQ(splash.size(), QSize(600, 440));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Half of 600 by 440 is taken from the screen's centre, which centres the window.
    EXPECT_EQ(splash.pos(), screen.center() - QPoint(300, 220));

    splash.show();
    splash.update_progress(20, "Loading theme…");
    splash.update_progress(28, "Initializing event loop…");
    EXPECT_EQ(splash.progress(), 28);
    EXPECT_EQ(splash.message(), "Initializing event loop…");

    // The shipped template carries all three markers and renders.
    QFile file(QDir(install_path(IMAGES_DIR)).filePath("splash.svg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray shipped = file.readAll();
    const QByteArray result = SplashScreen::_patch_svg(shipped, APP_VERSION, 50, "Opening database…");
    // 50 percent of 240 is 120.
    EXPECT_TRUE(result.contains(R"(width="120" height="4" rx="2" fill="#22D3EE")"));
    EXPECT_TRUE(result.contains(">Opening database…</text>"));
    EXPECT_TRUE(result.contains(QByteArray(">v") + APP_VERSION + "</text>"));
    const QImage painted = splash.grab().toImage();
    EXPECT_FALSE(painted.isNull());
}

// The template is read during construction, so a bad path fails there and not at the first paint.
TEST(SplashScreen, MissingTemplateIsAnError) {
    EXPECT_THROW(SplashScreen("1.0", "/nonexistent/splash.svg"), IoError);
}
