#pragma once
// A QR code of raw bytes: byte mode, error-correction level M, the smallest
// version that holds the bytes. The library writer picks numeric or
// alphanumeric mode for payloads such as EMVCo texts, which the slip must not.

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace korvanta {

struct QrByteCode {
    int version = 0;
    int size = 0;               // modules per side: 17 + 4 × version
    std::vector<uint8_t> dark;  // row by row, 1 for a dark module
    bool at(int column, int row) const { return dark[size_t(row) * size_t(size) + column] != 0; }
};

// utf8Eci puts the UTF-8 designator before the bytes, for text beyond
// Latin-1. Throws ArgumentError when the bytes exceed version 40.
QrByteCode encodeQrBytes(const QByteArray& bytes, bool utf8Eci);

}  // namespace korvanta
