#pragma once

#include <string>
#include <string_view>

namespace marivelt::export_text {

// What `QString::fromUtf8(bytes).toStdString()` gives, without the round trip through
// UTF-16 when it would change nothing: the bytes themselves when they are well-formed
// UTF-8 that does not start with a byte order mark (which the conversion drops). Other
// bytes still take the conversion, so its replacements stay as they were.
std::string from_utf8(std::string_view bytes);

// Whether `bytes` come out of that round trip unchanged.
bool survives_round_trip(std::string_view bytes);

}  // namespace marivelt::export_text
