/*
 * Checks that a packed text inflates in full up to a byte limit and otherwise gives a status with
 * no bytes. One table runs the same packed text through limits around its size and through damaged
 * forms; the second test feeds a small input that would grow far past its limit.
 */
#include "platform/compress/gzip.h"

#include <gtest/gtest.h>

namespace korvanta::platform {
namespace {

using S = GzipInflateStatus;

TEST(GzipInflateBounded, TellsWholeTooLargeAndDamagedInput) {
    // Each copy is 18 bytes of Thai and 12 of ASCII, so n is 6000 and the limits are 6100, 6000
    // and 5999.
    const QByteArray text = QByteArray("สินค้า,8850001,12\n").repeated(200);
    const QByteArray packed = gzipCompress(text);
    const qsizetype n = text.size();
    struct Case {
        const char* name;
        QByteArray input;
        qsizetype limit;
        S status;
    };
    // The gzip trailer is 8 bytes long, so cutting 6 leaves the compressed data whole and damages
    // only the checksum and length.
    const Case cases[] = {
        {"within the limit", packed, n + 100, S::ok},
        {"exactly the limit", packed, n, S::ok},
        {"one byte over", packed, n - 1, S::tooLarge},
        {"truncated", packed.left(packed.size() - 6), n, S::corrupt},
        {"bytes after the member", packed + QByteArray("x"), n, S::corrupt},
        {"not gzip", QByteArray("plain text"), n, S::corrupt},
        {"empty", QByteArray(), n, S::corrupt},
    };
    for (const Case& c : cases) {
        const GzipInflateResult r = gzipInflateBounded(c.input, c.limit);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.bytes, c.status == S::ok ? text : QByteArray()) << c.name;
    }
    EXPECT_EQ(gzipDecompress(packed, n), text);
    EXPECT_EQ(gzipDecompress(packed, n - 1), std::nullopt);
}

TEST(GzipInflateBounded, RefusesAHighlyCompressedStreamOfZeros) {
    // 64 MiB of zeros pack into about 64 KiB.
    const QByteArray packed = gzipCompress(QByteArray(64 * 1024 * 1024, '\0'));
    ASSERT_LT(packed.size(), 200 * 1024);
    const GzipInflateResult r = gzipInflateBounded(packed, 8 * 1024 * 1024);
    EXPECT_EQ(r.status, S::tooLarge);
    EXPECT_TRUE(r.bytes.isEmpty());
}

}  // namespace
}  // namespace korvanta::platform
