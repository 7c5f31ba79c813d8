/*
 * Extends the base CSI table with entries for S and T that scroll an MVTHistoryScreen; the table
 * is built on first use and shared from then on.
 */
#include "terminal/mvt_stream.h"

#include "terminal/mvt_history_screen.h"

namespace marivelt::terminal {

namespace {

bool extra_arguments(const CsiParams& p) {
    return p.count > 1 || p.private_marker != 0 || p.intermediate_count > 0;
}

Stream::CsiTable make_table() {
    Stream::CsiTable table = Stream::base_csi_table();
    table[std::size_t('S' - 0x40)] = [](Screen& s, const CsiParams& p) {
        // Another kind of Screen fails the cast, and the sequence then does nothing.
        if (auto* screen = dynamic_cast<MVTHistoryScreen*>(&s)) screen->scroll_up(p.get(0, 1), extra_arguments(p));
    };
    table[std::size_t('T' - 0x40)] = [](Screen& s, const CsiParams& p) {
        if (auto* screen = dynamic_cast<MVTHistoryScreen*>(&s)) screen->scroll_down(p.get(0, 1), extra_arguments(p));
    };
    return table;
}

}  // namespace

const Stream::CsiTable& MVTStream::mvt_csi_table() {
    static const CsiTable table = make_table();
    return table;
}

}  // namespace marivelt::terminal
