// Decoding the central catalog seed, which the ready check repeats while the
// catalog is thin: the bundled asset (target 2 ms) and a seed of 20,000
// items with photo links (target 80 ms).

#include <benchmark/benchmark.h>

#include <QFile>

#include "app/services/platform/central_seed.h"
#include "app/services/platform/platform_store.h"

using namespace korvanta;

namespace {

// Measures decodeCentralSeed on the bundled resource and on a generated JSON list. The generated
// list is packed by gzip(), which takes its checksum from here, a CRC-32 worked out bit by bit.
// Both inputs reach decode() as finished bytes, so reading and packing them is not timed.
quint32 crc32Of(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : data) {
        // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed and
        // would disturb the upper bits.
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A gzip stream around the deflate data of qCompress's zlib stream.
QByteArray gzip(const QByteArray& data) {
    const QByteArray z = qCompress(data, 6);
    // The length is given because the header holds zero bytes, at which a plain C string would
    // end.
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    // qCompress puts a 4-byte length and a 2-byte zlib header in front and a 4-byte checksum
    // behind. Of 110 bytes, the 100 from offset 6 are kept.
    out.append(z.mid(6, z.size() - 10));
    // The gzip trailer is the checksum, then the uncompressed size, each with its lowest byte
    // first: 0x11223344 is written as 44 33 22 11.
    for (quint32 v : {crc32Of(data), quint32(data.size())})
        for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
    return out;
}

QByteArray bundled() {
    QFile file{QString::fromLatin1(PlatformStore::kSeedResource)};
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

QByteArray synthetic(int items) {
    QByteArray json = "[";
    for (int i = 0; i < items; ++i) {
        if (i) json += ',';
        // One arg call fills both places marked %2. The padding gives 13-digit codes: item 42
        // becomes 8850000000042.
        json +=
            QStringLiteral(
                R"({"i":"885%1","n":"สินค้าตัวอย่าง %2","u":"ชิ้น","c":"ของใช้","g":"https://img.example/%2.jpg"})")
                .arg(i, 10, 10, QLatin1Char('0'))
                .arg(i)
                .toUtf8();
    }
    json += ']';
    return gzip(json);
}

void decode(benchmark::State& state, const QByteArray& bytes) {
    const DateTime at = DateTime::utcOf(2026, 12, 15);
    qsizetype count = 0;
    for (auto _ : state) {
        const QList<CentralProduct> items =
            decodeCentralSeed(bytes, at, PlatformStore::kSeedInflateLimit);
        count = items.size();
        benchmark::DoNotOptimize(items.constData());
    }
    state.counters["items"] = double(count);
    state.counters["gzip_bytes"] = double(bytes.size());
}

void BM_BundledSeed(benchmark::State& state) { decode(state, bundled()); }
BENCHMARK(BM_BundledSeed)->Unit(benchmark::kMillisecond);

void BM_LargeSeed(benchmark::State& state) { decode(state, synthetic(20000)); }
BENCHMARK(BM_LargeSeed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
