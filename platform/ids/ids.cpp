/*
 * Makes random bytes, numbers, digits, UUIDs and record ids, all drawn in the end from
 * secureRandomBytes(). That function asks the installed source if there is one, else the system
 * generator. A mutex guards the source, so it can be replaced from another thread.
 */
#include "platform/ids/ids.h"

#include <QMutex>
#include <QRandomGenerator>

namespace korvanta::platform {

namespace {
QMutex& sourceMutex() {
    static QMutex m;
    return m;
}
RandomBytesSource& source() {
    static RandomBytesSource s;
    return s;
}
}  // namespace

void setRandomSource(RandomBytesSource s) {
    QMutexLocker lock(&sourceMutex());
    source() = std::move(s);
}

QByteArray secureRandomBytes(int count) {
    {
        QMutexLocker lock(&sourceMutex());
        // The source runs with the lock held and the mutex is not recursive, so a source must not
        // call back into these functions. It has to return count bytes, as the callers index them.
        if (source()) return source()(count);
    }
    QByteArray out(count, Qt::Uninitialized);
    auto* gen = QRandomGenerator::system();
    for (int i = 0; i < count; ++i) out[i] = char(gen->bounded(256));
    return out;
}

quint32 secureRandomBelow(quint32 bound) {
    if (bound <= 1) return 0;
    // Rejection sampling keeps the distribution uniform.
    const quint64 range = quint64(1) << 32;
    // The largest multiple of bound within 2^32. For bound 10 it is 4294967290, so the top 6
    // values are drawn again; otherwise the digits 0 to 5 would come slightly more often.
    const quint64 limit = range - range % bound;
    while (true) {
        const QByteArray b = secureRandomBytes(4);
        const quint32 v = quint32(quint8(b[0])) | quint32(quint8(b[1])) << 8 |
                          quint32(quint8(b[2])) << 16 | quint32(quint8(b[3])) << 24;
        if (v < limit) return v % bound;
    }
}

QString secureRandomDigits(int count) {
    QString out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) out.append(QChar(u'0' + secureRandomBelow(10)));
    return out;
}

QString uuidV4Hex32() {
    QByteArray b = secureRandomBytes(16);
    // Fixes the version digit at 4 and the variant bits at binary 10: 0xAB becomes 0x4B here, and
    // 0xFF becomes 0xBF below.
    b[6] = char((quint8(b[6]) & 0x0f) | 0x40);
    b[8] = char((quint8(b[8]) & 0x3f) | 0x80);
    return QString::fromLatin1(b.toHex());
}

QString uuidV4() {
    const QString h = uuidV4Hex32();
    return h.mid(0, 8) + u'-' + h.mid(8, 4) + u'-' + h.mid(12, 4) + u'-' + h.mid(16, 4) + u'-' +
           h.mid(20, 12);
}

// The dashes count as characters: 8 gives eight hex digits, but 10 gives eight digits, a dash and
// one more digit.
QString prefixedId(const QString& prefix, int uuidChars) {
    return prefix + uuidV4().left(uuidChars);
}

namespace ids {
QString product() { return prefixedId(QStringLiteral("p_"), 8); }
QString category() { return prefixedId(QStringLiteral("c_"), 8); }
QString member() { return prefixedId(QStringLiteral("m_"), 8); }
QString taxBuyer() { return prefixedId(QStringLiteral("tb_"), 8); }
QString expense() { return prefixedId(QStringLiteral("e_"), 10); }
QString serviceContact() { return prefixedId(QStringLiteral("sc_"), 10); }
QString withdraw() { return prefixedId(QStringLiteral("w_"), 10); }
QString notification() { return prefixedId(QStringLiteral("n_"), 10); }
// Taken from the form without dashes, so all 12 characters are random digits; the fixed version
// digit comes just after them.
QString staff() { return QStringLiteral("st_") + uuidV4Hex32().left(12); }
QString pointsEvent() { return QStringLiteral("pe_") + uuidV4(); }
QString creditEvent() { return QStringLiteral("ce_") + uuidV4(); }
}  // namespace ids

}  // namespace korvanta::platform
