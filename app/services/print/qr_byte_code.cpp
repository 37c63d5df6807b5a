/*
 * Turns bytes into the dark and light modules of a QR code. encodeQrBytes finds the smallest
 * version with room, collects header, bytes and padding in Bits, has withErrorCorrection add the
 * Reed-Solomon codewords, and draws the result into a Symbol. The Symbol marks its function
 * modules while it is constructed, because codeword placement and masking both skip the marked
 * ones. Codewords go in once; then each mask is applied, scored and undone, and the one with the
 * lowest penalty is applied for good.
 */
#include "app/services/print/qr_byte_code.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#include "platform/errors/errors.h"

namespace korvanta {

namespace {

constexpr int kMinVersion = 1;
constexpr int kMaxVersion = 40;
constexpr int kUtf8Designator = 26;
// Level M in the format information.
constexpr int kLevelMBits = 0;

// Level M: error-correction codewords per block and number of blocks, by
// version (index 0 unused).
constexpr std::array<int, 41> kEccPerBlock = {
    -1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
    26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28};
constexpr std::array<int, 41> kBlocks = {-1, 1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,
                                         9,  10, 10, 11, 13, 14, 16, 17, 17, 18, 20, 21, 23, 25,
                                         26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49};

constexpr int kPenaltyRun = 3;
constexpr int kPenaltyBlock = 3;
constexpr int kPenaltyFinder = 40;
constexpr int kPenaltyBalance = 10;

// Modules a version holds for data and error correction, in bits.
int rawDataModules(int version) {
    // The formula leaves out finders, timing and format areas; alignment patterns come off from
    // version 2 and the two version blocks (2 × 18 = 36) from version 7. Version 1 gives 208 bits,
    // or 26 codewords; version 2 gives 384 − 25 = 359, so 44 codewords and 7 bits left over.
    int result = (16 * version + 128) * version + 64;
    if (version >= 2) {
        const int align = version / 7 + 2;
        result -= (25 * align - 10) * align - 55;
        if (version >= 7) result -= 36;
    }
    return result;
}

int dataCodewords(int version) {
    return rawDataModules(version) / 8 - kEccPerBlock[version] * kBlocks[version];
}

// Width of the byte count field. Version 9 has 182 data codewords, so any count there still fits 8
// bits.
int countBits(int version) { return version <= 9 ? 8 : 16; }

class Bits {
public:
    void append(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1) != 0);
    }
    size_t size() const { return bits_.size(); }
    // The length must be a multiple of 8 by now: out has size() / 8 entries, and a spare bit would
    // be written past its end.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out(bits_.size() / 8, 0);
        for (size_t i = 0; i < bits_.size(); ++i)
            if (bits_[i]) out[i >> 3] |= uint8_t(0x80 >> (i & 7));
        return out;
    }

private:
    std::vector<bool> bits_;
};

// Multiplies in GF(256) from the top bit of y down, reducing by 0x11D when the shift overflows 8
// bits: 0x80 × 0x02 shifts to 0x100, and XOR with 0x11D makes 0x1D.
uint8_t gfMultiply(uint8_t x, uint8_t y) {
    int z = 0;
    for (int i = 7; i >= 0; --i) {
        z = (z << 1) ^ ((z >> 7) * 0x11D);
        z ^= ((y >> i) & 1) * x;
    }
    return uint8_t(z);
}

// Builds the product of (x − 2^i) for i from 0 to degree − 1, highest power first, without the
// leading 1. Degree 2 goes from {0, 1} to {1, 1} to {3, 2}, which is x² + 3x + 2. Needs a degree
// of at least 1.
std::vector<uint8_t> rsDivisor(int degree) {
    std::vector<uint8_t> result(size_t(degree), 0);
    result.back() = 1;
    uint8_t root = 1;
    for (int i = 0; i < degree; ++i) {
        for (size_t j = 0; j < result.size(); ++j) {
            result[j] = gfMultiply(result[j], root);
            if (j + 1 < result.size()) result[j] ^= result[j + 1];
        }
        root = gfMultiply(root, 0x02);
    }
    return result;
}

// Polynomial division as a shift register: each byte is folded into the front term, which is
// shifted out, and the divisor times that factor is XORed over the rest.
std::vector<uint8_t> rsRemainder(const uint8_t* data, size_t length,
                                 const std::vector<uint8_t>& divisor) {
    std::vector<uint8_t> result(divisor.size(), 0);
    for (size_t k = 0; k < length; ++k) {
        const uint8_t factor = data[k] ^ result.front();
        result.erase(result.begin());
        result.push_back(0);
        for (size_t i = 0; i < result.size(); ++i) result[i] ^= gfMultiply(divisor[i], factor);
    }
    return result;
}

// The data codewords split into blocks, each followed by its error
// correction, interleaved as the symbol stores them.
std::vector<uint8_t> withErrorCorrection(const std::vector<uint8_t>& data, int version) {
    const int blocks = kBlocks[version];
    const int eccLength = kEccPerBlock[version];
    const int raw = rawDataModules(version) / 8;
    // Long blocks carry one more data codeword and come last. Version 8 has 242 codewords in 4
    // blocks: 242 % 4 = 2, so two blocks of 60 and two of 61. Less 22 for error correction, that
    // is 38, 38, 39 and 39 of data.
    const int shortBlocks = blocks - raw % blocks;
    const int shortLength = raw / blocks;
    const std::vector<uint8_t> divisor = rsDivisor(eccLength);
    std::vector<std::vector<uint8_t>> all;
    size_t k = 0;
    for (int i = 0; i < blocks; ++i) {
        const size_t length = size_t(shortLength - eccLength + (i < shortBlocks ? 0 : 1));
        std::vector<uint8_t> block(data.begin() + qsizetype(k),
                                   data.begin() + qsizetype(k + length));
        const std::vector<uint8_t> ecc = rsRemainder(data.data() + k, length, divisor);
        k += length;
        // A place holder keeps short and long blocks aligned for interleaving.
        if (i < shortBlocks) block.push_back(0);
        block.insert(block.end(), ecc.begin(), ecc.end());
        all.push_back(std::move(block));
    }
    std::vector<uint8_t> out;
    out.reserve(size_t(raw));
    // One codeword per block in each round. In version 8 index 38 is the short blocks' placeholder
    // and is left out, so 4 × 61 − 2 = 242 come out.
    for (size_t i = 0; i < all.front().size(); ++i)
        for (size_t j = 0; j < all.size(); ++j)
            if (i != size_t(shortLength - eccLength) || j >= size_t(shortBlocks))
                out.push_back(all[j][i]);
    return out;
}

class Symbol {
public:
    explicit Symbol(int version)
        : version_(version),
          size_(version * 4 + 17),
          dark_(size_t(size_) * size_t(size_), 0),
          function_(size_t(size_) * size_t(size_), 0) {
        drawFunctionPatterns();
    }

    // Fills column pairs from the right edge, alternately up and down. In version 1 right = 20
    // runs upward (21 & 2 is 0) and right = 18 downward (19 & 2 is 2). Modules left after the last
    // bit, 7 in version 2, stay light until a mask inverts them.
    void drawCodewords(const std::vector<uint8_t>& data) {
        size_t i = 0;
        for (int right = size_ - 1; right >= 1; right -= 2) {
            if (right == 6) right = 5;  // the vertical timing column
            for (int vert = 0; vert < size_; ++vert) {
                for (int j = 0; j < 2; ++j) {
                    const int x = right - j;
                    const bool upward = ((right + 1) & 2) == 0;
                    const int y = upward ? size_ - 1 - vert : vert;
                    if (!isFunction(x, y) && i < data.size() * 8) {
                        set(x, y, ((data[i >> 3] >> (7 - int(i & 7))) & 1) != 0);
                        ++i;
                    }
                }
            }
        }
    }

    void applyMask(int mask) {
        for (int y = 0; y < size_; ++y)
            for (int x = 0; x < size_; ++x) {
                bool invert = false;
                switch (mask) {
                    case 0:
                        invert = (x + y) % 2 == 0;
                        break;
                    case 1:
                        invert = y % 2 == 0;
                        break;
                    case 2:
                        invert = x % 3 == 0;
                        break;
                    case 3:
                        invert = (x + y) % 3 == 0;
                        break;
                    case 4:
                        invert = (x / 3 + y / 2) % 2 == 0;
                        break;
                    case 5:
                        invert = x * y % 2 + x * y % 3 == 0;
                        break;
                    case 6:
                        invert = (x * y % 2 + x * y % 3) % 2 == 0;
                        break;
                    default:
                        invert = ((x + y) % 2 + x * y % 3) % 2 == 0;
                        break;
                }
                if (invert && !isFunction(x, y)) dark_[index(x, y)] ^= 1;
            }
    }

    // Level and mask get a 10-bit BCH remainder and an XOR with 0x5412, so level M with mask 0
    // shows 0x5412 instead of all zeros. The 15 bits are drawn twice, stepping over the timing row
    // and column.
    void drawFormatBits(int mask) {
        const int data = kLevelMBits << 3 | mask;
        int rem = data;
        for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
        const int bits = (data << 10 | rem) ^ 0x5412;
        const auto bit = [bits](int i) { return ((bits >> i) & 1) != 0; };
        for (int i = 0; i <= 5; ++i) setFunction(8, i, bit(i));
        setFunction(8, 7, bit(6));
        setFunction(8, 8, bit(7));
        setFunction(7, 8, bit(8));
        for (int i = 9; i < 15; ++i) setFunction(14 - i, 8, bit(i));
        for (int i = 0; i < 8; ++i) setFunction(size_ - 1 - i, 8, bit(i));
        for (int i = 8; i < 15; ++i) setFunction(8, size_ - 15 + i, bit(i));
        setFunction(8, size_ - 8, true);
    }

    long penalty() const {
        long result = 0;
        for (int pass = 0; pass < 2; ++pass) {
            // Rows, then columns.
            for (int a = 0; a < size_; ++a) {
                bool runColor = false;
                int run = 0;
                std::array<int, 7> history{};
                for (int b = 0; b < size_; ++b) {
                    const bool color = pass == 0 ? module(b, a) : module(a, b);
                    if (color == runColor) {
                        ++run;
                        // A run of 5 costs 3 and each further module 1, so a run of 7 costs 5.
                        if (run == 5)
                            result += kPenaltyRun;
                        else if (run > 5)
                            ++result;
                    } else {
                        addHistory(run, history);
                        // The light run that just ended is now history[0], so a finder core can
                        // lie in entries 1 to 5; after a dark run the colours would be swapped.
                        if (!runColor) result += finderPatterns(history) * kPenaltyFinder;
                        runColor = color;
                        run = 1;
                    }
                }
                result += terminateAndCount(runColor, run, history) * kPenaltyFinder;
            }
        }
        // Squares overlap, so a 3 × 3 area of one colour counts four times.
        for (int y = 0; y < size_ - 1; ++y)
            for (int x = 0; x < size_ - 1; ++x) {
                const bool c = module(x, y);
                if (c == module(x + 1, y) && c == module(x, y + 1) && c == module(x + 1, y + 1))
                    result += kPenaltyBlock;
            }
        long darkCount = 0;
        for (uint8_t d : dark_) darkCount += d;
        const long total = long(size_) * size_;
        // The distance from half dark in steps of 5 percent, rounded up, less 1. Of 441 modules,
        // 264 dark give 870, then (870 + 440) / 441 = 2 and k = 1. The side is odd, so an exact
        // half cannot occur and k stays at 0 or above.
        const long k = (std::labs(darkCount * 20 - total * 10) + total - 1) / total - 1;
        result += k * kPenaltyBalance;
        return result;
    }

    QrByteCode result() const { return {version_, size_, dark_}; }

private:
    size_t index(int x, int y) const { return size_t(y) * size_t(size_) + size_t(x); }
    bool module(int x, int y) const { return dark_[index(x, y)] != 0; }
    bool isFunction(int x, int y) const { return function_[index(x, y)] != 0; }
    void set(int x, int y, bool dark) { dark_[index(x, y)] = dark ? 1 : 0; }
    void setFunction(int x, int y, bool dark) {
        set(x, y, dark);
        function_[index(x, y)] = 1;
    }

    void drawFunctionPatterns() {
        // Timing goes first because the finders must overwrite its ends: row 6 is the solid lower
        // edge of the upper finders.
        for (int i = 0; i < size_; ++i) {
            setFunction(6, i, i % 2 == 0);
            setFunction(i, 6, i % 2 == 0);
        }
        drawFinder(3, 3);
        drawFinder(size_ - 4, 3);
        drawFinder(3, size_ - 4);
        const std::vector<int> align = alignmentPositions();
        const size_t n = align.size();
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j) {
                // Not over the three finder corners.
                if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0))
                    continue;
                drawAlignment(align[i], align[j]);
            }
        drawFormatBits(0);  // reserves the area; the chosen mask redraws it
        drawVersion();
    }

    void drawFinder(int cx, int cy) {
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                // Rings around the centre: up to 1 and at 3 dark, 2 light, 4 the light separator,
                // which partly falls outside the grid and needs the bounds test.
                const int dist = std::max(std::abs(dx), std::abs(dy));
                const int x = cx + dx;
                const int y = cy + dy;
                if (0 <= x && x < size_ && 0 <= y && y < size_)
                    setFunction(x, y, dist != 2 && dist != 4);
            }
    }

    void drawAlignment(int cx, int cy) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                setFunction(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
    }

    void drawVersion() {
        if (version_ < 7) return;
        // The version gets a 12-bit BCH remainder; version 7 gives 0x07C94. The 18 bits go into
        // two mirrored blocks next to the top-right and bottom-left finders.
        int rem = version_;
        for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
        const long bits = long(version_) << 12 | rem;
        for (int i = 0; i < 18; ++i) {
            const bool bit = ((bits >> i) & 1) != 0;
            const int a = size_ - 11 + i % 3;
            const int b = i / 3;
            setFunction(a, b, bit);
            setFunction(b, a, bit);
        }
    }

    std::vector<int> alignmentPositions() const {
        if (version_ == 1) return {};
        const int n = version_ / 7 + 2;
        // Centres are counted back from the far edge, and any uneven gap falls next to 6. Version
        // 7: 35 / 4 = 8, step 16, centres 6, 22 and 38. For version 32 the formula would give 28
        // instead of 26.
        const int step = version_ == 32 ? 26 : (version_ * 4 + n * 2 + 1) / (n * 2 - 2) * 2;
        std::vector<int> out;
        for (int i = 0, pos = size_ - 7; i < n - 1; ++i, pos -= step) out.insert(out.begin(), pos);
        out.insert(out.begin(), 6);
        return out;
    }

    // Finder-like runs (dark 1:1:3:1:1 with four light modules on a side),
    // counted over the last seven runs.
    int finderPatterns(const std::array<int, 7>& h) const {
        // h[0] is the newest run. With n = 2 the core is 2, 2, 6, 2, 2; it counts once with 8
        // light modules on one side and at least 2 on the other, twice with 8 on both.
        const int n = h[1];
        const bool core = n > 0 && h[2] == n && h[3] == n * 3 && h[4] == n && h[5] == n;
        return (core && h[0] >= n * 4 && h[6] >= n ? 1 : 0) +
               (core && h[6] >= n * 4 && h[0] >= n ? 1 : 0);
    }
    int terminateAndCount(bool runColor, int run, std::array<int, 7>& h) const {
        if (runColor) {
            addHistory(run, h);
            run = 0;
        }
        run += size_;  // the light border after the line
        addHistory(run, h);
        return finderPatterns(h);
    }
    void addHistory(int run, std::array<int, 7>& h) const {
        // A zero here means the first run of the line. That run is light, with length 0 when the
        // line starts dark, and the border makes it wide enough to flank a finder.
        if (h[0] == 0) run += size_;  // the light border before the line
        std::copy_backward(h.begin(), h.end() - 1, h.end());
        h[0] = run;
    }

    int version_;
    int size_;
    std::vector<uint8_t> dark_;
    std::vector<uint8_t> function_;
};

}  // namespace

QrByteCode encodeQrBytes(const QByteArray& bytes, bool utf8Eci) {
    // Mode takes 4 bits, the designator 12 more. Version 1 has 128 bits, so 14 bytes fit after
    // mode and count, or 13 with the designator.
    const size_t header = (utf8Eci ? 12 : 0) + 4;
    int version = 0;
    for (int v = kMinVersion; v <= kMaxVersion; ++v) {
        const size_t used = header + size_t(countBits(v)) + size_t(bytes.size()) * 8;
        if (used <= size_t(dataCodewords(v)) * 8) {
            version = v;
            break;
        }
    }
    if (version == 0)
        throw platform::ArgumentError(
            QStringLiteral("QR data too long: %1 bytes").arg(bytes.size()));

    Bits bits;
    if (utf8Eci) {
        bits.append(0x7, 4);
        bits.append(kUtf8Designator, 8);
    }
    bits.append(0x4, 4);
    bits.append(uint32_t(bytes.size()), countBits(version));
    for (const char c : bytes) bits.append(uint8_t(c), 8);
    const size_t capacity = size_t(dataCodewords(version)) * 8;
    // The terminator shrinks when little room is left: 13 bytes with designator fill version 1
    // exactly, and no bit is added.
    bits.append(0, int(std::min<size_t>(4, capacity - bits.size())));
    bits.append(0, int((8 - bits.size() % 8) % 8));
    // Five bytes without designator in version 1 end at 12 + 40 + 4 = 56 bits, or 7 bytes; 9 pad
    // bytes follow, alternating 0xEC and 0x11.
    for (uint8_t pad = 0xEC; bits.size() < capacity; pad ^= 0xEC ^ 0x11) bits.append(pad, 8);

    Symbol symbol(version);
    symbol.drawCodewords(withErrorCorrection(bits.bytes(), version));
    int best = 0;
    long lowest = std::numeric_limits<long>::max();
    for (int mask = 0; mask < 8; ++mask) {
        symbol.applyMask(mask);
        // The format bits count towards the score, so they must show this mask before penalty()
        // runs.
        symbol.drawFormatBits(mask);
        const long score = symbol.penalty();
        // On a tie the lower mask number stays.
        if (score < lowest) {
            best = mask;
            lowest = score;
        }
        symbol.applyMask(mask);  // XOR: applying again undoes it
    }
    symbol.applyMask(best);
    symbol.drawFormatBits(best);
    return symbol.result();
}

}  // namespace korvanta
