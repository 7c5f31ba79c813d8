#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace marivelt {

// The text cursor's look: its style ("block", "underline", "bar") and its blinking.
class TerminalCursor {
public:
    void configure(const QString& style, bool blink);
    bool blinks() const { return _blink; }
    // One blink interval passed; false when nothing changed on screen.
    bool tick();
    // Draws the cursor over `cell` while it is in its shown phase.
    void paint(QPainter& painter, const QRectF& cell, const QColor& color) const;

private:
    QString _style = QStringLiteral("block");
    bool _blink = true;
    bool _visible = true;
};

}  // namespace marivelt
