/*
 * Renders the same window twice, once switched to a look while open and once built in that look,
 * and reports where the two pictures differ. Pictures are compared exactly, text widget by text
 * widget and then as a whole. The palette, style sheet and cursor flash time are application-wide,
 * so they are set before each window is opened and put back before any result is returned.
 */
#include "support/live_theme_switch.h"

#include "base/constants.h"
#include "support/look_inspector.h"
#include "ui/themes/theme_manager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

namespace marivelt::testing {

namespace {

struct PaintedWidget {
    QString name;
    QImage picture;
};

struct PaintedWindow {
    QImage whole;
    std::vector<PaintedWidget> parts;
};

// The window as painted, and each visible text widget's area of it, in the order the widgets
// were made.
PaintedWindow paint(QWidget* window) {
    // Lets the restyling and layout work queued by a theme change finish before the picture is
    // taken.
    QApplication::processEvents();
    PaintedWindow painted{window->grab().toImage(), {}};
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // A child that is a window of its own is not part of the grabbed picture.
        if (!widget->isVisibleTo(window) || widget->isWindow()) continue;
        if (!qobject_cast<QLabel*>(widget) && !qobject_cast<QAbstractButton*>(widget) &&
            !qobject_cast<QLineEdit*>(widget))
            continue;
        const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
        painted.parts.push_back({describe_widget(widget), painted.whole.copy(area)});
    }
    return painted;
}

std::unique_ptr<QWidget> show(const std::function<QWidget*()>& open) {
    std::unique_ptr<QWidget> window(open());
    window->show();
    // Returning null destroys the window and leaves the caller's picture null, which is later
    // reported as a window that was never shown.
    if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
    return window;
}

}  // namespace

void use_theme(const QString& theme, int font_size) {
    Colors::apply_palette(QStringLiteral("amber"), theme);
    ThemeManager().apply_theme(*qApp, theme, QStringLiteral("Inter"), font_size);
}

QStringList live_switch_differences(const std::function<QWidget*()>& open, const QString& from, const QString& to) {
    QStringList differences;
    // A steady text cursor: a blink caught in one picture and not the other is no colour.
    const int flash_time = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    use_theme(from);
    PaintedWindow switched;
    // The window lives only inside this block, so it is gone before the second one opens.
    if (std::unique_ptr<QWidget> window = show(open)) {
        use_theme(to);
        switched = paint(window.get());
    }
    PaintedWindow fresh;
    if (std::unique_ptr<QWidget> window = show(open)) fresh = paint(window.get());
    Colors::apply_palette(QStringLiteral("amber"));
    qApp->setStyleSheet(QString());
    QApplication::setCursorFlashTime(flash_time);

    if (switched.whole.isNull() || fresh.whole.isNull()) return {QStringLiteral("the window was never shown")};
    if (switched.parts.size() != fresh.parts.size())
        return {QStringLiteral("%1 text widgets after the switch, %2 after a fresh start")
                    .arg(switched.parts.size())
                    .arg(fresh.parts.size())};
    // Parts are paired by position, which works because both windows come from the same open
    // function and the counts were found equal.
    for (size_t index = 0; index < fresh.parts.size(); ++index) {
        if (switched.parts[index].picture != fresh.parts[index].picture) differences << fresh.parts[index].name;
    }
    // A differing text also changes the whole picture, so the whole is reported only when no text
    // explains the difference.
    if (differences.isEmpty() && switched.whole != fresh.whole)
        differences << QStringLiteral("the window outside its texts");
    return differences;
}

}  // namespace marivelt::testing
