#pragma once
// The settings tests read their stored forms from literal texts.

#include "platform/json/json.h"

namespace korvanta::testing {

inline platform::Json parse(const char* text) {
    return platform::jsonParse(QString::fromUtf8(text));
}

}  // namespace korvanta::testing
