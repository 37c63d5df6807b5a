#include "app/services/catalog/text_scan.h"

#include <cstdint>
#include <cstring>

namespace korvanta {

namespace {

// Eight code units at a time: the positions where both the needle's first
// and its last unit sit are the only ones compared in full. GCC and Clang
// turn the vector type into SSE2 or NEON.
using Units = std::uint16_t __attribute__((vector_size(16)));
constexpr qsizetype kLanes = 8;

Units load(const char16_t* p) {
    Units v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename Mask>
bool anyLane(Mask v) {
    std::uint64_t half[2];
    std::memcpy(half, &v, sizeof half);
    return (half[0] | half[1]) != 0;
}

bool sameRest(const char16_t* at, const char16_t* needle, qsizetype m) {
    return m <= 2 || std::memcmp(at + 1, needle + 1, std::size_t(m - 2) * sizeof(char16_t)) == 0;
}

}  // namespace

qsizetype findText(QStringView text, QStringView needle, qsizetype from) {
    const qsizetype n = text.size();
    const qsizetype m = needle.size();
    if (from < 0) from = 0;
    if (m == 0) return from <= n ? from : -1;
    if (m > n - from) return -1;
    const char16_t* s = text.utf16();
    const char16_t* w = needle.utf16();
    const Units first = Units{} + std::uint16_t(w[0]);
    const Units last = Units{} + std::uint16_t(w[m - 1]);
    qsizetype i = from;
    for (; i + (m - 1) + kLanes <= n; i += kLanes) {
        const auto hits = (load(s + i) == first) & (load(s + i + m - 1) == last);
        if (!anyLane(hits)) continue;
        for (qsizetype lane = 0; lane < kLanes; ++lane)
            if (hits[lane] && sameRest(s + i + lane, w, m)) return i + lane;
    }
    for (; i + m <= n; ++i)
        if (s[i] == w[0] && s[i + m - 1] == w[m - 1] && sameRest(s + i, w, m)) return i;
    return -1;
}

}  // namespace korvanta
