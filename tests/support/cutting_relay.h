#pragma once

#include "support/relay_listener.h"

#include <mutex>

namespace marivelt::test {

// A TCP forwarder on 127.0.0.1 in front of a local port, which passes bytes both ways untouched
// until cut() breaks every connection it carries, as a failing network or a dying peer does:
// by an orderly end (FIN) on both sides, or by a reset (RST).
class CuttingRelay {
public:
    enum class Cut { fin, rst };

    explicit CuttingRelay(int target_port);
    ~CuttingRelay();

    CuttingRelay(const CuttingRelay&) = delete;
    CuttingRelay& operator=(const CuttingRelay&) = delete;

    // 0 when the relay could not listen.
    int port() const { return _listener.port(); }
    // Breaks the connections open now; later ones are relayed again. Returns once each was broken.
    void cut(Cut kind);

private:
    void relay(int client, int server, int generation);

    std::mutex _mutex;        // guards the fields below
    int _generation = 0;      // connections of an older generation are cut
    Cut _kind = Cut::fin;     // how the latest cut breaks them
    int _live = 0;            // connections of the current generation still relayed
    RelayListener _listener;  // last: its threads end before the fields above
};

}  // namespace marivelt::test
