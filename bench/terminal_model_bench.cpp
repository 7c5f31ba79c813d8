// Feeds 50 MB of mixed terminal output (plain text, SGR-coloured listings,
// cursor movement, some UTF-8) through the screen model in 64 KiB chunks and
// prints the throughput.
#include "terminal/modes.h"
#include "terminal/mvt_history_screen.h"
#include "terminal/mvt_stream.h"

#include <QElapsedTimer>

#include <cstdio>
#include <random>
#include <string>

using namespace marivelt::terminal;

namespace {

std::string make_output(std::size_t size) {
    std::mt19937 rng(42);
    std::string out;
    out.reserve(size + 4096);
    const char* words[] = {"drwxr-xr-x", "root", "4096", "Jan", "12:34", "config", "lib", "usr", "var", "log"};
    while (out.size() < size) {
        switch (rng() % 4) {
            case 0:  // plain text
                for (int i = 0; i < 12; ++i) {
                    out += words[rng() % 10];
                    out += ' ';
                }
                out += "\r\n";
                break;
            case 1:  // coloured listing
                out += "\x1b[01;34m";
                out += words[rng() % 10];
                out += "\x1b[0m  \x1b[38;5;";
                out += std::to_string(rng() % 256);
                out += "mitem\x1b[0m  \x1b[38;2;10;200;30mtrue\x1b[0m\r\n";
                break;
            case 2:  // cursor movement and erasing, as a progress display does
                out += "\x1b[" + std::to_string(rng() % 40 + 1) + ";" + std::to_string(rng() % 100 + 1) + "H";
                out += "\x1b[K[#####     ] 50%\x1b[1A\x1b[2C";
                break;
            case 3:  // UTF-8
                out +=
                    "za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 g\xc4\x99\xc5\x9bl\xc4\x85 ja\xc5\xba\xc5\x84 "
                    "\xe6\xbc\xa2\xe5\xad\x97\r\n";
                break;
        }
    }
    return out;
}

}  // namespace

int main() {
    const std::size_t total = 50u * 1000u * 1000u;
    const std::string data = make_output(total);
    MVTHistoryScreen screen(200, 60, 10000);
    screen.set_mode(modes::LNM);
    MVTStream stream(&screen);
    const std::size_t chunk = 64 * 1024;

    QElapsedTimer timer;
    timer.start();
    for (std::size_t at = 0; at < data.size(); at += chunk) {
        stream.feed(data.data() + at, std::min(chunk, data.size() - at));
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("terminal model: %.1f MB in %.3f s = %.1f MB/s (history %d lines)\n", double(data.size()) / 1e6,
                seconds, double(data.size()) / 1e6 / seconds, screen.history_top().size());
    return 0;
}
