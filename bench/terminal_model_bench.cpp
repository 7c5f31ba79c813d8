// Feeds generated corpora of terminal output through the screen model at
// 200x60 with a 10,000-line history, in 64 KiB chunks, and prints MB/s for
// each, on the wall clock and in the feeding thread's CPU time. The scrolling corpora fill the history early, so the
// cost of lines leaving the screen and the history is part of every figure, and every run starts on memory handed
// back to the system, so that filling the history costs what it costs a new terminal. Beside each figure, in the same
// run (each model run followed by one of tmux, so load falls on both alike): tmux taking the same corpus into a
// detached pane of the same size and history from cat, on the wall clock and in the tmux server's CPU time, and
// the model's time as a fraction of tmux's. Arguments, when given, pick the corpora whose names contain one of
// them (for profiling one); "--no-tmux" leaves the anchor out.
#include "tmux_anchor.h"

#include "terminal/modes.h"
#include "terminal/mvt_history_screen.h"
#include "terminal/mvt_stream.h"

#include <QElapsedTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace marivelt::terminal;

namespace {

constexpr std::size_t kCorpusSize = 50u * 1000u * 1000u;
constexpr int kColumns = 200;
constexpr int kRows = 60;
constexpr int kHistory = 10000;
constexpr int kRuns = 3;

const char* const kWords[] = {"drwxr-xr-x", "root", "4096", "Jan", "12:34", "config", "lib", "usr", "var", "log"};

// Log-like lines of plain words, 40 to 160 columns long.
void plain_lines(std::mt19937& rng, std::string& out) {
    const int words = 6 + int(rng() % 20);
    for (int i = 0; i < words; ++i) {
        out += kWords[rng() % 10];
        out += ' ';
    }
    out += "\r\n";
}

// An `ls -l --color` style listing: permissions, owner, size, a coloured name.
void coloured_listing(std::mt19937& rng, std::string& out) {
    out += "-rw-r--r-- 1 root root ";
    out += std::to_string(rng() % 100000);
    out += " Jan 12 12:34 \x1b[01;34m";
    out += kWords[rng() % 10];
    out += "\x1b[0m  \x1b[38;5;";
    out += std::to_string(rng() % 256);
    out += "mitem-";
    out += std::to_string(rng() % 1000);
    out += "\x1b[0m \x1b[38;2;10;200;30mtrue\x1b[0m\r\n";
}

// A full-screen program redrawing its rows in place, as top or a pager does: no scrolling.
void full_screen_redraw(std::mt19937& rng, std::string& out) {
    out += "\x1b[H";
    for (int r = 1; r <= kRows; ++r) {
        out += "\x1b[" + std::to_string(r) + ";1H\x1b[3" + std::to_string(rng() % 8) + "m";
        out += std::to_string(rng() % 100000) + " root 20 0 " + std::to_string(rng() % 1000000) + " S ";
        out += kWords[rng() % 10];
        out += "\x1b[0m\x1b[K";
    }
}

// Scrolling lines of Polish and CJK text: multi-byte UTF-8 and wide characters.
void wide_characters(std::mt19937& rng, std::string& out) {
    const int pieces = 2 + int(rng() % 6);
    for (int i = 0; i < pieces; ++i) {
        out += "za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 g\xc4\x99\xc5\x9bl\xc4\x85 ja\xc5\xba\xc5\x84 ";
        out += "\xe6\xbc\xa2\xe5\xad\x97\xe3\x81\x8b\xe3\x81\xaa ";
    }
    out += "\r\n";
}

// The earlier single corpus: a mix of the above with cursor-addressed progress lines.
void mixed(std::mt19937& rng, std::string& out) {
    switch (rng() % 4) {
        case 0:
            plain_lines(rng, out);
            break;
        case 1:
            coloured_listing(rng, out);
            break;
        case 2:
            out += "\x1b[" + std::to_string(rng() % 40 + 1) + ";" + std::to_string(rng() % 100 + 1) + "H";
            out += "\x1b[K[#####     ] 50%\x1b[1A\x1b[2C";
            break;
        default:
            wide_characters(rng, out);
            break;
    }
}

struct Corpus {
    const char* name;
    std::function<void(std::mt19937&, std::string&)> piece;
};

std::string generate(const Corpus& corpus) {
    std::mt19937 rng(42);
    std::string out;
    out.reserve(kCorpusSize + 64 * 1024);
    while (out.size() < kCorpusSize) corpus.piece(rng, out);
    return out;
}

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Rate {
    double wall;  // MB per second of wall time
    double cpu;   // MB per second of this thread's CPU time: steadier on a loaded machine
};

Rate feed_once(const std::string& data, int& history) {
    MVTHistoryScreen screen(kColumns, kRows, kHistory);
    screen.set_mode(modes::LNM);
    MVTStream stream(&screen);
    const std::size_t chunk = 64 * 1024;
    QElapsedTimer timer;
    timer.start();
    const double cpu_start = thread_cpu_seconds();
    for (std::size_t at = 0; at < data.size(); at += chunk) {
        stream.feed(data.data() + at, std::min(chunk, data.size() - at));
    }
    const double cpu_seconds = thread_cpu_seconds() - cpu_start;
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    history = screen.history_top().size();
    const double megabytes = double(data.size()) / 1e6;
    return {megabytes / seconds, megabytes / cpu_seconds};
}

// Runs `feed_once` on a heap that has handed the previous run's memory back to the system, so that every run
// takes its history's memory afresh, as a terminal's first flood does, instead of finding it warm.
Rate feed_afresh(const std::string& data, int& history) {
    const Rate rate = feed_once(data, history);
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    return rate;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<Corpus> corpora = {
        {"plain scrolling text", plain_lines},
        {"coloured listing", coloured_listing},
        {"full-screen redraw", full_screen_redraw},
        {"wide characters", wide_characters},
        {"mixed", mixed},
    };
    std::vector<const char*> picks;
    bool with_tmux = true;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--no-tmux") == 0) {
            with_tmux = false;
        } else {
            picks.push_back(argv[a]);
        }
    }
    std::optional<marivelt::bench::TmuxAnchor> tmux;
    if (with_tmux) {
        tmux.emplace(kColumns, kRows, kHistory);
        if (!tmux->usable()) {
            std::printf("tmux is missing or did not start: the model's figures stand alone\n");
            tmux.reset();
        }
    }
    std::printf("terminal model, %dx%d, history limit %d, %.0f MB per corpus, median of %d runs\n", kColumns, kRows,
                kHistory, double(kCorpusSize) / 1e6, kRuns);
    for (const Corpus& corpus : corpora) {
        bool wanted = picks.empty();
        for (const char* pick : picks) wanted = wanted || std::strstr(corpus.name, pick) != nullptr;
        if (!wanted) continue;
        const std::string data = generate(corpus);
        const double megabytes = double(data.size()) / 1e6;
        const bool anchored = tmux && tmux->set_output(QByteArray::fromRawData(data.data(), qsizetype(data.size())));
        std::vector<double> wall;
        std::vector<double> cpu;
        std::vector<double> tmux_wall;
        std::vector<double> tmux_cpu;
        int history = 0;
        for (int i = 0; i < kRuns; ++i) {
            const Rate rate = feed_afresh(data, history);
            wall.push_back(rate.wall);
            cpu.push_back(rate.cpu);
            if (!anchored) continue;
            if (const auto timing = tmux->run()) {
                tmux_wall.push_back(megabytes / timing->wall_seconds);
                if (timing->cpu_seconds > 0) tmux_cpu.push_back(megabytes / timing->cpu_seconds);
            }
        }
        std::printf("  %-22s model %7.1f MB/s  (%.1f MB/s of CPU time, history %d lines)\n", corpus.name, median(wall),
                    median(cpu), history);
        if (!tmux_wall.empty()) {
            const double tmux_cpu_rate = tmux_cpu.empty() ? 0 : median(tmux_cpu);
            std::printf("  %-22s tmux  %7.1f MB/s  (%.1f MB/s of CPU time)   model's time %.3fx tmux's (CPU %.3fx)\n",
                        "", median(tmux_wall), tmux_cpu_rate, median(tmux_wall) / median(wall),
                        tmux_cpu_rate > 0 ? tmux_cpu_rate / median(cpu) : 0.0);
        }
    }
    return 0;
}
