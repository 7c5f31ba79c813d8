// Paints a full 200x60 terminal offscreen, with coloured text and a long
// history behind it, and prints paints per second.
#include "ui/connections/terminal_widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <cstdio>

using namespace marivelt;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TerminalWidget widget(200, 60);
    widget.resize(int(widget.cell_width() * 200) + TerminalWidget::SCROLLBAR_WIDTH + 1,
                  int(widget.cell_height() * 60) + 1);
    widget.show();
    QApplication::processEvents();
    QByteArray output;
    for (int i = 0; i < 10060; ++i) {
        output += "\x1b[" + QByteArray::number(31 + i % 7) + "mdrwxr-xr-x\x1b[0m root root 4096 \x1b[1;34mdirectory-" +
                  QByteArray::number(i) + "\x1b[0m " + QByteArray(120, 'x') + "\n";
    }
    widget.feed(output);
    std::printf("grid %dx%d, history %d lines\n", widget.columns(), widget.rows(),
                widget.screen().history_top().size());

    QImage target(widget.size(), QImage::Format_RGB32);
    const int paints = 200;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < paints; ++i) widget.render(&target);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("terminal paint: %d full paints in %.3f s = %.1f paints/s\n", paints, seconds, paints / seconds);
    return 0;
}
