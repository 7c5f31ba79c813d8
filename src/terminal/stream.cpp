/*
 * Turns terminal output, fed in chunks of any size, into calls on a Screen. Bytes pass through a
 * UTF-8 decoder (decode_byte) into a state machine (process), which executes controls at once and
 * hands finished sequences to the CSI, escape and OSC dispatchers. The state, the partly decoded
 * character, the parameters and the string text are members, so a sequence cut between two chunks
 * carries on in the next. In the ground state feed() takes shortcuts for printable text, plain
 * controls and whole control sequences; these must leave the same result as the byte path, so a
 * change to one side needs the same change on the other.
 */
#include "terminal/stream.h"

#include "terminal/base_csi_table.h"
#include "terminal/csi_param_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace marivelt::terminal {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// Built on the first call and then shared by all streams, so nothing may depend on one stream's
// state.
const Stream::CsiTable& Stream::base_csi_table() {
    static const CsiTable table = make_base_csi_table();
    return table;
}

Stream::Stream(Screen* screen) : _screen(screen) {}

// The parser state is kept: a sequence begun before the switch finishes on the new screen.
void Stream::attach(Screen* screen) {
    _screen = screen;
}

// Does nothing when another screen has been attached since, so a late detach cannot cut off the
// new one.
void Stream::detach(Screen* screen) {
    if (_screen == screen) _screen = nullptr;
}

void Stream::feed(QStringView text) {
    const QByteArray bytes = text.toUtf8();
    feed(bytes.constData(), std::size_t(bytes.size()));
}

namespace {

// Past the printable ASCII (0x20 to 0x7e) at `p`: eight bytes at a time while a whole word is printable.
inline const unsigned char* skip_printable_ascii(const unsigned char* p, const unsigned char* end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        // Subtracting 0x20 sets the top bit of a smaller byte (0x1F gives 0xFF), and ~word leaves
        // out bytes that had it set already. A borrow can wrongly flag a higher byte, but only
        // when a lower one is truly under 0x20, so testing the whole word against zero is exact.
        const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;  // a byte under 0x20
        // Adding one lifts 0x7F to 0x80 while 0x7E stays at 0x7F; or-ing in the word catches bytes
        // from 0x80 up.
        const std::uint64_t del_or_above = ((word + kOnes) | word) & kHighs;       // a byte over 0x7e
        // The word only tells that some byte stops the run; the loop below finds which one, and
        // also handles the last bytes when fewer than eight remain.
        if (below_space | del_or_above) break;
        p += 8;
    }
    while (p < end && *p >= 0x20 && *p < 0x7f) ++p;
    return p;
}

}  // namespace

// Without a screen the bytes are dropped undecoded and the parser state does not move. Each turn
// of the loop takes a shortcut or passes one byte to decode_byte().
void Stream::feed(const char* data, std::size_t length) {
    if (!_screen) return;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* end = p + length;
    while (p < end) {
        // In the middle of a character the next byte has to reach the decoder, whatever the state.
        if (_utf8_need == 0) {
            if (_state == State::Ground) {
                // The common cases: a run of printable text drawn in one call, a control character, a
                // control sequence that arrived whole.
                const auto* start = p;
                p = skip_printable_ascii(p, end);
                if (p < end && *p >= 0xC2 && *p <= 0xF4) {
                    // Starts again from the beginning of the run, so that ASCII and the wider
                    // characters after it are drawn together.
                    p = draw_text_run(start, end);
                    // No progress means that the first sequence is ill-formed or cut off by the
                    // chunk's end. decode_byte() then takes its lead byte and keeps the partial
                    // character for the next chunk.
                    if (p > start) continue;
                } else if (p > start) {
                    _screen->draw_ascii(reinterpret_cast<const char*>(start), int(p - start));
                    continue;
                }
                if (p == end) break;
                // ESC, CAN and SUB are left to process(), which treats them ahead of any state;
                // the other controls would only reach execute() from there.
                if (*p < 0x20 && *p != 0x1B && *p != 0x18 && *p != 0x1A) {
                    execute(*p++);
                    continue;
                }
                // On failure p still points at the ESC, which goes through process() below.
                if (*p == 0x1B && whole_csi(p, end)) continue;
            } else if (_osc_overflow || _state == State::DcsPassthrough || _state == State::DcsIgnore ||
                       _state == State::IgnoredString) {
                // Skipped string payload: only its terminators matter.
                while (p < end && *p >= 0x20 && *p < 0x80) ++p;
                // The byte that stopped the skip still needs decoding: it may end the string, or
                // begin a character whose later bytes must not be taken on their own.
                if (p == end) break;
            }
        }
        decode_byte(*p++);
    }
}

namespace {

// The code point of the well-formed UTF-8 sequence of two to four bytes at `p`, its length in `size`; 0
// when the sequence is ill-formed or does not end before `end`. The limits on each byte are those of the
// byte-by-byte decoder (no overlong forms, no surrogates, nothing above U+10FFFF).
inline char32_t stream_decode_utf8(const unsigned char* p, const unsigned char* end, int& size) {
    const unsigned char lead = *p;
    const auto in = [](unsigned char b, unsigned char lower, unsigned char upper) { return b >= lower && b <= upper; };
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (end - p < 2 || !in(p[1], 0x80, 0xBF)) return 0;
        size = 2;
        // For example 0xC3 0xA9 gives 3 << 6 | 0x29, which is U+00E9.
        return char32_t(lead & 0x1F) << 6 | (p[1] & 0x3F);
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (end - p < 3) return 0;
        // After 0xE0 a second byte under 0xA0 would encode a value below U+0800, an overlong form;
        // after 0xED one above 0x9F would give a surrogate, from U+D800 on.
        if (!in(p[1], lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF) || !in(p[2], 0x80, 0xBF)) return 0;
        size = 3;
        return char32_t(lead & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (end - p < 4) return 0;
        // 0xF0 0x90 starts at U+10000, the first value that needs four bytes, and 0xF4 0x8F ends
        // at U+10FFFF.
        if (!in(p[1], lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF)) return 0;
        if (!in(p[2], 0x80, 0xBF) || !in(p[3], 0x80, 0xBF)) return 0;
        size = 4;
        return char32_t(lead & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
    }
    return 0;
}

}  // namespace

// Draws at most kRun code points and returns the first byte not consumed, which is `p` itself when
// nothing could be taken. Controls, DEL and sequences that do not decode end the run; feed() comes
// back for the rest.
const unsigned char* Stream::draw_text_run(const unsigned char* p, const unsigned char* end) {
    constexpr int kRun = 256;
    char32_t text[kRun];
    int count = 0;
    while (p < end && count < kRun) {
        if (*p >= 0x20 && *p < 0x7f) {
            text[count++] = *p++;
            continue;
        }
        int size = 0;
        const char32_t cp = *p >= 0xC2 ? stream_decode_utf8(p, end, size) : 0;
        if (cp == 0) break;
        p += size;
        // C1 code points are neither executed nor drawn (see process()).
        if (cp > 0x9F) text[count++] = cp;
    }
    // A run of C1 code points alone moves p but leaves nothing to draw.
    if (count > 0) _screen->draw_text(text, count);
    return p;
}

// Moves `at` past the sequence only on success. The state stays Ground throughout, as the sequence
// is read and dispatched in one go.
bool Stream::whole_csi(const unsigned char*& at, const unsigned char* end) {
    // ESC [ parameters final, all in this chunk and nothing the state machine treats apart; anything
    // else goes byte by byte, which leaves the same result.
    const unsigned char* p = at + 1;
    if (p == end || *p != '[') return false;
    ++p;
    clear_sequence();
    // A private marker counts only directly after the bracket, as in the CsiEntry state.
    if (p < end && *p >= 0x3C && *p <= 0x3F) _params.private_marker = char(*p++);
    CsiParamReader reader(_params);
    while (p < end && CsiParamReader::is_parameter_byte(*p)) reader.add(*p++);
    // _params may be partly filled here. That does no harm, because the caller then sends the ESC
    // through process(), which clears the sequence before reading it again.
    if (p == end || *p < 0x40 || *p > 0x7E) return false;
    // The parameters have to be stored before the dispatch, whose handler reads them from _params.
    _params_overflow = reader.store();
    csi_dispatch(*p);
    at = p + 1;
    return true;
}

// Decodes one byte, keeping the bits so far in _utf8_cp and the number of bytes still due in
// _utf8_need. For example 0xE2 0x82 0xAC goes from 0x2 over 0x82 to 0x20AC, and only the last byte
// calls process().
void Stream::decode_byte(unsigned char b) {
    if (_utf8_need == 0) {
        if (b < 0x80) {
            process(b);
        } else if (b >= 0xC2 && b <= 0xDF) {
            _utf8_need = 1;
            _utf8_cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            // The narrowed limits hold for the second byte alone; they go back to 0x80 and 0xBF
            // once it is accepted or refused.
            if (b == 0xE0) _utf8_lower = 0xA0;
            if (b == 0xED) _utf8_upper = 0x9F;
            _utf8_need = 2;
            _utf8_cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            if (b == 0xF0) _utf8_lower = 0x90;
            if (b == 0xF4) _utf8_upper = 0x8F;
            _utf8_need = 3;
            _utf8_cp = b & 0x07;
        } else {
            // A stray continuation byte, or a byte that cannot lead a well-formed sequence, gives
            // one replacement character.
            process(kReplacement);
        }
        return;
    }
    if (b < _utf8_lower || b > _utf8_upper) {
        // An ill-formed sequence: one replacement for it, and the byte starts afresh.
        _utf8_need = 0;
        _utf8_cp = 0;
        _utf8_lower = 0x80;
        _utf8_upper = 0xBF;
        process(kReplacement);
        // Recurses only once, since _utf8_need is 0 by now. For example 0xE2 0x41 gives U+FFFD and
        // then the letter A.
        decode_byte(b);
        return;
    }
    _utf8_lower = 0x80;
    _utf8_upper = 0xBF;
    _utf8_cp = (_utf8_cp << 6) | (b & 0x3F);
    if (--_utf8_need == 0) {
        const char32_t cp = _utf8_cp;
        _utf8_cp = 0;
        process(cp);
    }
}

bool Stream::in_string_state() const {
    switch (_state) {
        case State::OscString:
        case State::DcsPassthrough:
        case State::DcsIgnore:
        case State::IgnoredString:
            return true;
        default:
            return false;
    }
}

// Reads _state to know which string is ending, so callers must change the state after this call,
// not before.
void Stream::leave_string_state(bool dispatch) {
    if (_state == State::OscString && dispatch) osc_dispatch();
    _osc.clear();
    _osc_overflow = false;
}

// Also called inside escape and control sequences: the control acts at once and the sequence goes
// on after it.
void Stream::execute(char32_t cp) {
    switch (cp) {
        case 0x07:
            _screen->bell();
            break;
        case 0x08:
            _screen->backspace();
            break;
        case 0x09:
            _screen->tab();
            break;
        case 0x0A:
        case 0x0B:
        case 0x0C:
            _screen->linefeed();
            break;
        case 0x0D:
            _screen->carriage_return();
            break;
        case 0x0E:
            _screen->shift_out();
            break;
        case 0x0F:
            _screen->shift_in();
            break;
        default:
            break;
    }
}

// Makes a new reader over _params for each character and passes the overflow flag along, which
// lets a parameter list continue across chunks.
void Stream::param_char(char32_t cp) {
    CsiParamReader reader(_params, _params_overflow);
    reader.add(static_cast<unsigned char>(cp));
    _params_overflow = reader.store();
}

// Only the last intermediate is kept, but the count tells the dispatchers to refuse a sequence
// with more than one.
void Stream::collect(char32_t cp) {
    ++_params.intermediate_count;
    _params.intermediate = char(cp);
}

// ESC, CAN, SUB and the C1 range are settled before the switch, so they act the same in every
// state and no case below sees them.
void Stream::process(char32_t cp) {
    if (cp == 0x1B) {
        // ESC ends a string by itself, so an OSC is acted on before the backslash of its
        // terminator arrives. That backslash then reads as a plain escape without a case in
        // plain_escape().
        if (in_string_state()) leave_string_state(true);
        clear_sequence();
        _state = State::Escape;
        return;
    }
    if (cp == 0x18 || cp == 0x1A) {
        // CAN and SUB abort any sequence, a string included.
        if (in_string_state()) leave_string_state(false);
        _state = State::Ground;
        return;
    }
    if (cp >= 0x80 && cp <= 0x9F) {
        // The stream is UTF-8, so these are characters, not C1 controls: a mis-converted text file
        // must not open a string that swallows the output after it. They have no glyph either.
        return;
    }
    const bool c0 = cp < 0x20;
    switch (_state) {
        case State::Ground:
            if (c0) {
                execute(cp);
            } else if (cp != 0x7F) {
                _screen->draw(cp);
            }
            return;
        case State::Escape:
            if (cp == '[') {
                clear_sequence();
                _state = State::CsiEntry;
                return;
            }
            if (cp == ']') {
                _osc.clear();
                _osc_overflow = false;
                _state = State::OscString;
                return;
            }
            if (cp == 'P') {
                clear_sequence();
                _state = State::DcsEntry;
                return;
            }
            if (cp == 'X' || cp == '^' || cp == '_') {
                // The payload is skipped until ESC, CAN or SUB; unlike in an OSC, BEL does not end
                // it.
                _state = State::IgnoredString;
                return;
            }
            [[fallthrough]];  // otherwise the plain escape sequence, as after an intermediate
        case State::EscapeIntermediate:
            if (c0) {
                execute(cp);
            } else if (cp >= 0x20 && cp <= 0x2F) {
                collect(cp);
                _state = State::EscapeIntermediate;
            } else if (cp >= 0x30 && cp <= 0x7E) {
                esc_dispatch(cp);
                _state = State::Ground;
            } else if (cp != 0x7F) {
                // A character beyond ASCII abandons the sequence and is itself not drawn.
                _state = State::Ground;
            }
            return;
        case State::CsiEntry:
        case State::CsiParam:
            if ((cp >= '0' && cp <= '9') || cp == ';' || cp == ':') {
                param_char(cp);
                _state = State::CsiParam;
                return;
            }
            if (cp >= 0x3C && cp <= 0x3F) {
                if (_state == State::CsiEntry) {
                    // In ESC [ ? 2 5 h the question mark is stored here and the digits follow as
                    // parameters; a marker after any parameter spoils the sequence instead.
                    _params.private_marker = char(cp);
                    _state = State::CsiParam;
                } else {
                    _state = State::CsiIgnore;
                }
                return;
            }
            [[fallthrough]];  // the rest is read as after an intermediate
        case State::CsiIntermediate:
            if (c0) {
                execute(cp);
            } else if (cp >= 0x20 && cp <= 0x2F) {
                collect(cp);
                _state = State::CsiIntermediate;
            } else if (cp >= 0x40 && cp <= 0x7E) {
                csi_dispatch(cp);
                _state = State::Ground;
            } else if (cp != 0x7F) {
                _state = State::CsiIgnore;  // parameter bytes after an intermediate included
            }
            return;
        case State::CsiIgnore:
            if (c0) {
                execute(cp);
            } else if (cp >= 0x40 && cp <= 0x7E) {
                // The final byte ends the spoiled sequence without a dispatch, so its remains are
                // not drawn as text.
                _state = State::Ground;
            }
            return;
        case State::OscString:
            if (cp == 0x07) {
                leave_string_state(true);
                _state = State::Ground;
            } else if (!c0 && !_osc_overflow) {
                // The size counts UTF-16 units and is checked before appending, so a surrogate
                // pair can take the text one unit past MAX_STRING.
                if (_osc.size() >= MAX_STRING) {
                    _osc_overflow = true;  // too long to be a title: skipped to its end and dropped
                } else if (cp < 0x10000) {
                    _osc.append(QChar(char16_t(cp)));
                } else {
                    // QString holds UTF-16, so U+1F600 is stored as 0xD83D 0xDE00.
                    _osc.append(QChar::highSurrogate(cp));
                    _osc.append(QChar::lowSurrogate(cp));
                }
            }
            return;
        case State::DcsEntry:
        case State::DcsParam:
            // Controls within a device control string's header are dropped, not executed as in a
            // control sequence. The header is followed only to find where the payload starts; its
            // parameters are not stored.
            if (c0) return;
            if ((cp >= '0' && cp <= '9') || cp == ';') {
                _state = State::DcsParam;
            } else if (cp == ':' || (cp >= 0x3C && cp <= 0x3F && _state == State::DcsParam)) {
                _state = State::DcsIgnore;
            } else if (cp >= 0x3C && cp <= 0x3F) {
                _state = State::DcsParam;
            } else if (cp >= 0x20 && cp <= 0x2F) {
                _state = State::DcsIntermediate;
            } else if (cp >= 0x40 && cp <= 0x7E) {
                _state = State::DcsPassthrough;  // no device control string is acted on
            } else {
                _state = State::DcsIgnore;
            }
            return;
        case State::DcsIntermediate:
            if (c0 || (cp >= 0x20 && cp <= 0x2F)) return;
            _state = (cp >= 0x40 && cp <= 0x7E) ? State::DcsPassthrough : State::DcsIgnore;
            return;
        case State::DcsPassthrough:
        case State::DcsIgnore:
        case State::IgnoredString:
            // Only ESC, CAN or SUB lead out of here, by way of the checks at the top.
            return;
    }
}

void Stream::csi_dispatch(char32_t final_char) {
    if (_params.intermediate_count > 1) return;
    if (!_csi) _csi = &csi_table();  // not in the constructor, where the call would not reach a subclass
    // Callers pass finals from 0x40 to 0x7E only, which keeps the index within 0 to 62; 'm' (0x6D)
    // is entry 45. An empty entry means the sequence is ignored.
    const CsiHandler handler = (*_csi)[std::size_t(final_char - 0x40)];
    if (handler) handler(*_screen, _params);
}

void Stream::esc_dispatch(char32_t final_char) {
    const char inter = _params.intermediate_count == 1 ? _params.intermediate : 0;
    if (_params.intermediate_count > 1) return;
    if (inter == '(' || inter == ')') {
        // ESC ( B, for example, defines set 0 as 'B', and with a closing parenthesis it would be
        // set 1, the one shift_out() selects.
        _screen->define_charset(char(final_char), inter == '(' ? 0 : 1);
        return;
    }
    if (inter == '#') {
        if (final_char == '8') _screen->alignment_display();
        return;
    }
    // Sequences with any other intermediate are dropped here, so that their final is not mistaken
    // for a plain escape.
    if (inter == 0) plain_escape(final_char);
}

void Stream::plain_escape(char32_t final_char) {
    switch (final_char) {
        case 'c':
            _screen->reset();
            break;
        case '7':
            _screen->save_cursor();
            break;
        case '8':
            _screen->restore_cursor();
            break;
        case 'D':
            _screen->index();
            break;
        case 'E':
            _screen->next_line();
            break;
        case 'H':
            _screen->set_tab_stop();
            break;
        case 'M':
            _screen->reverse_index();
            break;
        default:
            break;
    }
}

void Stream::osc_dispatch() {
    if (_osc_overflow) return;
    // Only the first semicolon separates: "0;a;b" is command 0 with the text "a;b". A string
    // without one, or without a number before it, is ignored.
    const int semicolon = _osc.indexOf(QLatin1Char(';'));
    if (semicolon < 0) return;
    bool ok = false;
    const int command = QStringView(_osc).left(semicolon).toInt(&ok);
    if (!ok) return;
    const QString text = _osc.mid(semicolon + 1);
    // Command 0 sets both the icon name and the title, hence two separate tests.
    if (command == 0 || command == 1) _screen->set_icon_name(text);
    if (command == 0 || command == 2) _screen->set_title(text);
}

}  // namespace marivelt::terminal
