#pragma once

#include "terminal/csi_params.h"
#include "terminal/screen.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <cstdint>

namespace marivelt::terminal {

// A VT500-style escape-sequence parser driving one Screen. Bytes are UTF-8; the
// parser's whole state (an incomplete UTF-8 sequence included) survives the end
// of a chunk, so splitting the input anywhere gives the same screen.
// Server-controlled sizes are bounded: parameter counts and values are capped,
// and string payloads (OSC titles, DCS, APC) keep at most MAX_STRING characters
// while the rest is skipped.
class Stream {
public:
    using CsiHandler = void (*)(Screen&, const CsiParams&);
    // Indexed by the final character of the sequence minus 0x40 ('@' .. '~').
    using CsiTable = std::array<CsiHandler, 63>;

    static constexpr int MAX_STRING = 4096;

    explicit Stream(Screen* screen = nullptr);
    virtual ~Stream() = default;

    void attach(Screen* screen);
    // Detaches `screen` when it is the attached one.
    void detach(Screen* screen);
    Screen* screen() const { return _screen; }

    void feed(const char* data, std::size_t length);
    void feed(const QByteArray& data) { feed(data.constData(), std::size_t(data.size())); }
    void feed(QStringView text);

    static const CsiTable& base_csi_table();

protected:
    virtual const CsiTable& csi_table() const { return base_csi_table(); }

private:
    enum class State : std::uint8_t {
        Ground,
        Escape,
        EscapeIntermediate,
        CsiEntry,
        CsiParam,
        CsiIntermediate,
        CsiIgnore,
        OscString,
        DcsEntry,
        DcsParam,
        DcsIntermediate,
        DcsPassthrough,
        DcsIgnore,
        IgnoredString,  // SOS, PM and APC
    };

    void decode_byte(unsigned char byte);
    // From ground state: draws the printable text at `p` that is whole in this chunk; returns where it stopped.
    const unsigned char* draw_text_run(const unsigned char* p, const unsigned char* end);
    // From ground state at an ESC: dispatches a control sequence that is whole in this chunk and moves `at`
    // past it; false (nothing done) for anything else.
    bool whole_csi(const unsigned char*& at, const unsigned char* end);
    void process(char32_t cp);
    void execute(char32_t cp);
    // Starts a sequence afresh: the header only, each value is written as its parameter ends.
    void clear_sequence() {
        _params.count = 0;
        _params.sub_mask = 0;
        _params.given_mask = 0;
        _params.private_marker = 0;
        _params.intermediate = 0;
        _params.intermediate_count = 0;
        _params_overflow = false;
    }
    void param_char(char32_t cp);
    void collect(char32_t cp);
    void csi_dispatch(char32_t final_char);
    void esc_dispatch(char32_t final_char);
    void plain_escape(char32_t final_char);
    void osc_dispatch();
    void leave_string_state(bool dispatch);
    bool in_string_state() const;

    Screen* _screen = nullptr;
    const CsiTable* _csi = nullptr;  // csi_table(), looked up once
    State _state = State::Ground;
    CsiParams _params;
    bool _params_overflow = false;
    QString _osc;
    bool _osc_overflow = false;

    // UTF-8 decoder state, carried from one chunk to the next.
    int _utf8_need = 0;
    char32_t _utf8_cp = 0;
    unsigned char _utf8_lower = 0x80;
    unsigned char _utf8_upper = 0xBF;
};

}  // namespace marivelt::terminal
