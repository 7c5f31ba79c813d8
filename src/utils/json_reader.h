#pragma once

#include "utils/errors.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

namespace marivelt {

// JSON that came from outside the program (cloud files, the settings file, an update
// manifest) is read through here. Nesting is bounded before the parser sees the bytes:
// the parser and everything that walks its result are recursive, and a file a few tens
// of kilobytes deep would overflow the stack of whichever thread read it.
class JsonReadError : public InvalidArgumentError {
public:
    using InvalidArgumentError::InvalidArgumentError;
};

// The text nests deeper than its reader allows.
class JsonTooDeep : public JsonReadError {
public:
    using JsonReadError::JsonReadError;
};

namespace json_reader {

// Deep enough for every file the program reads; payload values are flat.
inline constexpr int PAYLOAD_DEPTH = 16;
inline constexpr int SETTINGS_DEPTH = 32;
inline constexpr int MANIFEST_DEPTH = 16;
inline constexpr int SERVICE_ANSWER_DEPTH = 16;  // a cloud service's own answers

// JsonTooDeep when the text nests objects and arrays deeper than `max_depth`
// (brackets inside strings do not count). Looks at each byte once, without recursion.
void check_depth(const QByteArray& bytes, int max_depth);

// The parsed value; JsonReadError when the text is not JSON or nests too deep.
nlohmann::ordered_json read(const QByteArray& bytes, int max_depth);

}  // namespace json_reader

}  // namespace marivelt
