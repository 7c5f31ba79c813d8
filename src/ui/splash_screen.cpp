/*
 * Shows a frameless start-up window painted from an SVG template. The constructor reads the
 * template once; update_progress stores the new values and repaints, and paintEvent writes them
 * into a copy of the template's text and renders it. The values find their place by exact text
 * markers, so the template file and the markers below must be changed together.
 */
#include "ui/splash_screen.h"

#include "base/install_dir.h"
#include "utils/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

namespace marivelt {

namespace {

// The window shows the middle of a larger canvas: 40 is cut from the left and right of 680,
// leaving 600, and 20 from the top and bottom of 480, leaving 440.
constexpr int WINDOW_WIDTH = 600;
constexpr int WINDOW_HEIGHT = 440;
constexpr int CANVAS_WIDTH = 680;
constexpr int CANVAS_HEIGHT = 480;
constexpr int CANVAS_OFFSET_X = 40;
constexpr int CANVAS_OFFSET_Y = 20;
constexpr int CORNER_RADIUS = 20;
constexpr int BAR_WIDTH = 240;

const QString BAR_MARKER =
    QStringLiteral(R"(width="0" height="4" rx="2" fill="#22D3EE" opacity="0.5" id="splash-progress-bar")");
const QString STATUS_MARKER = QStringLiteral(">Initializing…</text>");
const QString VERSION_MARKER = QStringLiteral(">v0.1.0</text>");

// Only the first match is replaced. Without a match the text stays as it is and no error is
// raised, so a marker that no longer fits shows up as a value that never changes.
void replace_first(QString& text, const QString& marker, const QString& replacement) {
    const qsizetype at = text.indexOf(marker);
    if (at >= 0) text.replace(at, marker.size(), replacement);
}

}  // namespace

// Throws IoError when the template cannot be opened, so no window comes to exist without one.
SplashScreen::SplashScreen(const QString& version, const QString& template_path)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), _version(version) {
    const QString path =
        template_path.isEmpty() ? QDir(install_path(IMAGES_DIR)).filePath("splash.svg") : template_path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw IoError(QString("Cannot read splash template %1").arg(path));
    _template = file.readAll();

    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, WINDOW_WIDTH, WINDOW_HEIGHT), CORNER_RADIUS, CORNER_RADIUS);
    // The mask cuts the window itself to the rounded shape, corners included.
    setMask(QRegion(shape.toFillPolygon().toPolygon()));

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->geometry().center() - QPoint(WINDOW_WIDTH / 2, WINDOW_HEIGHT / 2));
    }
}

void SplashScreen::update_progress(int value, const QString& message) {
    _progress = value;
    _message = message;
    // repaint() draws at once, where update() would wait for an event loop that may not be running
    // yet. processEvents() then handles what is pending, so other queued handlers can run before
    // this returns.
    repaint();
    QCoreApplication::processEvents();
}

QByteArray SplashScreen::_patch_svg(const QByteArray& svg_template, const QString& version, int progress,
                                    const QString& message) {
    QString text = QString::fromUtf8(svg_template);
    // Out-of-range values are held to 0 and 100. 33 gives 79.2, rounded to 79; 150 gives the full
    // 240.
    const int width = static_cast<int>(std::lround(std::clamp(progress, 0, 100) * BAR_WIDTH / 100.0));
    replace_first(text, BAR_MARKER, QString(BAR_MARKER).replace(R"(width="0")", QString(R"(width="%1")").arg(width)));
    // Escaped because the text goes into XML, where a bare "<" or "&" would make the document
    // invalid.
    replace_first(text, STATUS_MARKER, '>' + message.toHtmlEscaped() + "</text>");
    replace_first(text, VERSION_MARKER, ">v" + version.toHtmlEscaped() + "</text>");
    return text.toUtf8();
}

void SplashScreen::paintEvent(QPaintEvent*) {
    QSvgRenderer renderer(_patch_svg(_template, _version, _progress, _message));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Shifts the canvas so that its point (40, 20) falls on the window's top left corner.
    painter.translate(-CANVAS_OFFSET_X, -CANVAS_OFFSET_Y);
    renderer.render(&painter, QRectF(0, 0, CANVAS_WIDTH, CANVAS_HEIGHT));
}

}  // namespace marivelt
