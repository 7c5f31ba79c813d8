/*
 * Replaces the outgoing half of a VNCConnection with plain lists: the overridden send methods
 * append their arguments in call order. The deliver methods work the other way, emitting the base
 * class's signals as if a server had sent a picture or text.
 */
#pragma once

#include "protocols/vnc/connection.h"

#include <QImage>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace marivelt::test {

// A VNCConnection that never connects and records what it is asked to send.
class RecordingConnection : public VNCConnection {
public:
    struct Key {
        bool down;
        std::uint32_t keysym;
        bool operator==(const Key&) const = default;
    };
    struct Pointer {
        int x, y, mask;
        bool operator==(const Pointer&) const = default;
    };

    explicit RecordingConnection(WorkerPool& workers) : VNCConnection(workers, "127.0.0.1") {}

    void send_key_event(bool down, std::uint32_t keysym) override { keys.push_back({down, keysym}); }
    void send_pointer_event(int x, int y, int mask) override { pointers.push_back({x, y, mask}); }
    // With accepts_cut_text false, the text lands in offered but not in sent and the caller gets
    // false, so a refused offer differs from one never made.
    bool send_client_cut_text(const QString& text) override {
        offered << text;
        if (accepts_cut_text) sent << text;
        return accepts_cut_text;
    }

    void deliver_frame(const QImage& image) { Q_EMIT frame_updated(image); }
    void deliver_clipboard(const QString& text) { Q_EMIT clipboard_text_received(text); }

    std::vector<Key> keys;
    std::vector<Pointer> pointers;
    QStringList offered;  // every text handed to send_client_cut_text
    QStringList sent;     // those it took
    bool accepts_cut_text = true;
};

}  // namespace marivelt::test
