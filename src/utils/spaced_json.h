#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace marivelt {

// One-line JSON with a blank after every "," and ":" (the form the cloud files and
// the stored token pairs use). Non-ASCII characters are written as \u escapes when
// `ascii_only` is set, as HTTP header values need.
std::string spaced_json(const nlohmann::ordered_json& value, bool ascii_only = false);

}  // namespace marivelt
