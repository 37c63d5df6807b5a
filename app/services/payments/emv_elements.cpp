/*
 * Writes and reads the tag-length-value text inside payment QR codes. Writing nests by
 * concatenation: element wraps each value, a run of elements becomes the value of an outer one,
 * and MerchantQr::encode turns the top level into a payload with its CRC. Reading goes through
 * walkTemplate, whose list readTemplate reduces to one entry per tag, and find or toMap then looks
 * values up. The functions share no state; a bad value throws a FormatError on writing, while a
 * malformed template gives an empty result on reading.
 */
#include "app/services/payments/emv_elements.h"

#include "platform/errors/errors.h"

namespace korvanta::emv {

namespace {
constexpr int kMaxReference3 = 25;

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool isAsciiLetter(QChar c) {
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}
}  // namespace

QString element(const QString& tag, const QString& value) {
    // The width of 2 below is only a minimum: 100 characters would write a three-digit length, and
    // a reader would take the third digit as part of the value.
    if (value.size() > kMaxValueLength)
        throw platform::FormatError(MerchantQr::valueTooLongMessage());
    // Tag "01" with value "11" gives "010211".
    return tag + QStringLiteral("%1").arg(value.size(), 2, 10, QLatin1Char('0')) + value;
}

// An empty value is well formed and gives an empty list, not nullopt. Only the length characters
// are checked; the tag may be any two characters.
std::optional<QList<MerchantQrElement>> walkTemplate(const QString& value) {
    QList<MerchantQrElement> out;
    qsizetype pos = 0;
    const qsizetype n = value.size();
    while (pos < n) {
        if (n - pos < 4) return std::nullopt;
        const QChar a = value[pos + 2];
        const QChar b = value[pos + 3];
        if (!isAsciiDigit(a) || !isAsciiDigit(b)) return std::nullopt;
        const qsizetype length = (a.unicode() - '0') * 10 + (b.unicode() - '0');
        const qsizetype start = pos + 4;
        // A length of 00 is accepted, and a value may end exactly at the end of the text.
        if (start + length > n) return std::nullopt;
        out.append({value.mid(pos, 2), value.mid(start, length)});
        pos = start + length;
    }
    return out;
}

// Sub-tags 07=A, 05=B, 07=C come back as 07=C, 05=B. Callers that must tell a malformed template
// from an empty one need walkTemplate.
QList<MerchantQrElement> readTemplate(const QString& value) {
    const auto walked = walkTemplate(value);
    if (!walked) return {};
    QList<MerchantQrElement> out;
    for (const MerchantQrElement& e : *walked) {
        bool replaced = false;
        for (MerchantQrElement& seen : out) {
            if (seen.tag != e.tag) continue;
            seen.value = e.value;
            replaced = true;
            break;
        }
        if (!replaced) out.append(e);
    }
    return out;
}

QMap<QString, QString> toMap(const QList<MerchantQrElement>& elements) {
    QMap<QString, QString> out;
    for (const MerchantQrElement& e : elements) out.insert(e.tag, e.value);
    return out;
}

// Which repeat wins depends on the list: the first on walkTemplate's output, the last value on
// readTemplate's.
std::optional<QString> find(const QList<MerchantQrElement>& elements, QStringView tag) {
    for (const MerchantQrElement& e : elements)
        if (e.tag == tag) return e.value;
    return std::nullopt;
}

bool isAsciiDigits(QStringView text) {
    // Without this an empty text would pass the loop; callers that allow empty must test for it
    // first, as reference3 does.
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (!isAsciiDigit(c)) return false;
    return true;
}

bool isAsciiAlnum(QStringView text) {
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (!isAsciiDigit(c) && !isAsciiLetter(c)) return false;
    return true;
}

QString reference3Message() {
    return QStringLiteral("เลขอ้างอิง 3 ต้องเป็นตัวอักษรอังกฤษหรือตัวเลข ไม่เกิน 25 ตัว");
}

QString reference3(const QString& text) {
    const QString t = text.trimmed();
    if (!t.isEmpty() && (t.size() > kMaxReference3 || !isAsciiAlnum(t)))
        throw platform::FormatError(reference3Message());
    return t;
}

QString encodeStaticBillCode(const QString& biller, const QString& reference1,
                             const QString& reference2, const QString& reference3) {
    // The nested elements share one 99-character limit. A 15-digit biller and two 20-character
    // references take 20 + 19 + 24 + 24 = 87; a longer combination makes encode throw.
    QString bill = element(QStringLiteral("00"), QLatin1String(kBillPaymentAid)) +
                   element(QStringLiteral("01"), biller) +
                   element(QStringLiteral("02"), reference1);
    if (!reference2.isEmpty()) bill += element(QStringLiteral("03"), reference2);
    QMap<QString, QString> e{{QStringLiteral("00"), QStringLiteral("01")},
                             {QStringLiteral("01"), QStringLiteral("11")},
                             {QStringLiteral("30"), bill},
                             {QStringLiteral("53"), QStringLiteral("764")},
                             {QStringLiteral("58"), QStringLiteral("TH")}};
    if (!reference3.isEmpty())
        e.insert(QStringLiteral("62"), element(QStringLiteral("07"), reference3));
    return MerchantQr::encode(e);
}

}  // namespace korvanta::emv
