/*
 * Writes a screen out as text, one line for each row and history line and a last one for the
 * cursor, modes, titles and character sets, so that comparing two strings compares two whole
 * screens.
 */
#pragma once

#include "terminal/screen.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <string>

namespace marivelt::terminal::test_support {

// Everything a stream leaves behind, cell by cell, so two runs can be compared whole.
inline std::string screen_snapshot(const Screen& screen) {
    QStringList out;
    auto dump_line = [&](const Line& line) {
        QString text;
        // Runs to the longer of the stored line and the screen width, so cells kept beyond the
        // right edge count as well, and a line stored shorter than the width is written out to the
        // full width.
        for (int c = 0; c < std::max(line.size(), screen.columns()); ++c) {
            const Cell& cell = line.at(c);
            text +=
                QStringLiteral("[%1|%2|%3|%4]").arg(line.text_at(c), cell.fg_text(), cell.bg_text()).arg(cell.flags);
        }
        out << text;
    };
    for (int r = 0; r < screen.rows(); ++r) dump_line(screen.row(r));
    out << QStringLiteral("history");
    for (const Line& line : screen.history_top()) dump_line(line);
    out << QStringLiteral("lower");
    for (const Line& line : screen.history_bottom()) dump_line(line);
    QList<int> modes = screen.modes().values();
    // Sorted so that equal sets of modes give equal text whatever order values() returns them in.
    std::sort(modes.begin(), modes.end());
    QString mode_text;
    for (int m : modes) mode_text += QString::number(m) + QLatin1Char(',');
    out << QStringLiteral("cursor %1,%2 hidden %3 modes %4 title %5 icon %6 alt %7 charset %8%9%10")
               .arg(screen.cursor().x)
               .arg(screen.cursor().y)
               .arg(screen.cursor().hidden)
               .arg(mode_text, screen.title(), screen.icon_name())
               .arg(screen.alternate_active())
               .arg(screen.charset().active)
               .arg(QChar(screen.charset().g0))
               .arg(QChar(screen.charset().g1));
    return out.join(QLatin1Char('\n')).toStdString();
}

}  // namespace marivelt::terminal::test_support
