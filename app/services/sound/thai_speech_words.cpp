/*
 * Turns a baht amount into Thai words by rounding it once to whole satang and working in integers
 * from there. thaiBahtSpeech splits that count into baht and satang and has thaiInteger word each
 * part, which in turn cuts the number into six-digit groups joined by "ล้าน". The two sentence
 * builders put a lead-in before the result and stay empty when it is empty, so no lead-in is
 * spoken without an amount.
 */
#include "app/services/sound/thai_speech_words.h"

#include <cmath>

namespace korvanta {

namespace {

const char16_t* const kDigits[] = {u"",   u"หนึ่ง", u"สอง", u"สาม", u"สี่",
                                   u"ห้า", u"หก",  u"เจ็ด", u"แปด", u"เก้า"};
const char16_t* const kPlaces[] = {u"", u"สิบ", u"ร้อย", u"พัน", u"หมื่น", u"แสน"};

// Above this satang count a double no longer holds every whole number.
constexpr double kMaxSatang = 9007199254740992.0;  // 2^53

// A group below one million; "เอ็ด" only where the group has two digits or more.
QString groupWords(quint64 n) {
    const QString digits = QString::number(n);
    const int len = int(digits.size());
    QString out;
    for (int i = 0; i < len; ++i) {
        const int d = digits.at(i).digitValue();
        const int pos = len - 1 - i;
        if (d == 0) continue;
        if (pos == 1) {
            if (d == 1)
                out += QStringLiteral("สิบ");
            else if (d == 2)
                out += QStringLiteral("ยี่สิบ");
            else
                out += QString::fromUtf16(kDigits[d]) + QStringLiteral("สิบ");
        } else if (pos == 0) {
            // 11 reads "สิบเอ็ด" and 101 "หนึ่งร้อยเอ็ด", but a lone 1 stays "หนึ่ง".
            out += (d == 1 && len >= 2) ? QStringLiteral("เอ็ด") : QString::fromUtf16(kDigits[d]);
        } else {
            out += QString::fromUtf16(kDigits[d]) + QString::fromUtf16(kPlaces[pos]);
        }
    }
    return out;
}

// Recursing on the millions repeats "ล้าน" as needed: 2000000000000 leaves 2000000 above the last
// six digits and reads "สองล้านล้าน".
QString positiveWords(quint64 n) {
    if (n < 1000000) return groupWords(n);
    QString out = positiveWords(n / 1000000) + QStringLiteral("ล้าน");
    if (const quint64 rest = n % 1000000; rest != 0) out += groupWords(rest);
    return out;
}

QString prefixed(const QString& prefix, double amount) {
    const QString words = thaiBahtSpeech(amount);
    return words.isEmpty() ? QString() : prefix + words;
}

}  // namespace

QString thaiInteger(qint64 n) {
    if (n == 0) return QStringLiteral("ศูนย์");
    // Unsigned negation keeps the most negative value in range.
    const quint64 magnitude = n < 0 ? quint64(0) - quint64(n) : quint64(n);
    return positiveWords(magnitude);
}

QString thaiBahtSpeech(double amount) {
    if (!std::isfinite(amount)) return QString();
    // Rounding absorbs binary error: 0.29 * 100 falls just below 29, and truncating it would lose
    // a satang.
    const double satangCount = std::round(std::fabs(amount) * 100.0);
    // Must come before the cast, since converting a double outside qint64's range is undefined.
    if (satangCount > kMaxSatang) return QString();
    const qint64 total = qint64(satangCount);
    const qint64 baht = total / 100;
    const qint64 satang = total % 100;
    if (baht == 0 && satang == 0) return QStringLiteral("ศูนย์บาท");
    QString out;
    if (baht > 0) out += thaiInteger(baht) + QStringLiteral("บาท");
    if (satang > 0) {
        // Satang alone still name the baht: 0.5 reads "ศูนย์บาทห้าสิบสตางค์".
        if (baht == 0) out += QStringLiteral("ศูนย์บาท");
        out += thaiInteger(satang) + QStringLiteral("สตางค์");
    }
    return out;
}

QString amountDueSpeech(double amount) { return prefixed(QStringLiteral("ยอดที่ต้องชำระ "), amount); }

QString changeSpeech(double amount) { return prefixed(QStringLiteral("เงินทอน "), amount); }

}  // namespace korvanta
