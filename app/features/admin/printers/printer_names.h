#pragma once
// The bare stored name of a printer enum value ("lan", "escPos"), as the
// pieces' object names use it.

#include <QLatin1String>
#include <QString>
#include <iterator>

namespace korvanta {

template <typename E, std::size_t N>
QString enumName(E value, const std::pair<E, const char*> (&names)[N]) {
    for (const auto& [v, name] : names)
        if (v == value) return QLatin1String(name);
    return {};
}

}  // namespace korvanta
