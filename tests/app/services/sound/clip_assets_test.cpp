/*
 * Reads the header fields and samples of each bundled sound clip straight from the Qt resources
 * and checks format, length and loudness. The fixed offsets hold only for a plain 44-byte header
 * with the data chunk directly after the format chunk.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QtEndian>
#include <cstdlib>

#include "app/domain/models/pos_sound_clip.h"

namespace korvanta {
namespace {

// Every clip of the table is bundled as a short, audible 16-bit PCM mono WAV.
TEST(SoundClipAssets, EveryClipIsAnAudiblePcmWav) {
    ASSERT_EQ(PosSoundClip::all().size(), 41);
    for (const PosSoundClip& clip : PosSoundClip::all()) {
        SCOPED_TRACE(clip.id.toStdString());
        QFile f(QStringLiteral(":/") + clip.assetPath);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray b = f.readAll();
        ASSERT_GE(b.size(), 44);
        EXPECT_EQ(b.mid(0, 4), "RIFF");
        EXPECT_EQ(b.mid(8, 8), "WAVEfmt ");
        const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(b.constData() + at); };
        const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(b.constData() + at); };
        EXPECT_EQ(u16(20), 1);   // PCM
        EXPECT_EQ(u16(22), 1);   // mono
        EXPECT_EQ(u16(34), 16);  // bits
        const quint32 rate = u32(24);
        EXPECT_EQ(b.mid(36, 4), "data");
        const quint32 bytes = u32(40);
        ASSERT_EQ(qsizetype(bytes), b.size() - 44);
        // Two bytes make one mono sample, so 44100 bytes at 44100 Hz are 22050 samples, or 500 ms.
        EXPECT_LE(bytes / 2 * 1000 / rate, 700u);
        int peak = 0;
        // Widened to int before abs, as 16 bits cannot hold the positive of -32768.
        for (int i = 44; i + 1 < b.size(); i += 2)
            peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(b.constData() + i))));
        EXPECT_GT(peak, 8000);
    }
}

}  // namespace
}  // namespace korvanta
