#pragma once
// The JSON value type by name only, for headers that pass values by
// reference or declare functions returning them; sources that build or read
// values include platform/json/json.h.

#include <nlohmann/json_fwd.hpp>

namespace korvanta::platform {
using Json = nlohmann::ordered_json;
}  // namespace korvanta::platform
