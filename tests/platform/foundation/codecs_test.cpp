/*
 * Checks the platform's small helpers against fixed values: digests, Base64, ids, error texts and
 * the cleaning of log text. The tests call free functions directly, and what must be refused is
 * tested beside what must pass. Two pieces of state reach beyond a single call: the random source,
 * which a test replaces and has to put back, and the log, which LogCapture collects from the
 * moment it is made.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "platform/crypto/crypto.h"
#include "platform/errors/errors.h"
#include "platform/ids/ids.h"
#include "platform/log/log.h"

using namespace korvanta::platform;

TEST(Crypto, DigestsMatchKnownVectors) {
    EXPECT_EQ(crypto::sha256Hex(QByteArray("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // sha1 and hmacSha256 return raw bytes, so they are turned into hex here; sha256Hex already
    // returns text.
    EXPECT_EQ(crypto::sha1(QByteArray("abc")).toHex(),
              QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_EQ(crypto::hmacSha256("key", "The quick brown fox jumps over the lazy dog").toHex(),
              QByteArray("f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8"));
}

TEST(Crypto, Base64IsStrict) {
    EXPECT_EQ(crypto::base64Encode("hello"), QStringLiteral("aGVsbG8="));
    EXPECT_EQ(*crypto::base64Decode(QStringLiteral("aGVsbG8=")), QByteArray("hello"));
    // A character outside the alphabet is refused, not skipped, and so is the next text, whose
    // seven characters lack the final padding.
    EXPECT_FALSE(crypto::base64Decode(QStringLiteral("aGV*bG8=")).has_value());
    EXPECT_FALSE(crypto::base64Decode(QStringLiteral("aGVsbG8")).has_value());
    // The bits 11111011 11111111 split into 62, 63 and 60, the last one filled up with two zero
    // bits. The URL alphabet writes them as -, _ and 8, the standard one as +/8=. The length is
    // given because these are bytes, not text.
    EXPECT_EQ(crypto::base64UrlEncode(QByteArray("\xfb\xff", 2), false), QStringLiteral("-_8"));
    EXPECT_EQ(*crypto::base64UrlDecode(QStringLiteral("-_8")), QByteArray("\xfb\xff", 2));
    EXPECT_FALSE(crypto::base64UrlDecode(QStringLiteral("+/8=")).has_value());
}

TEST(Crypto, Base64ReadsOnlyTheCanonicalForm) {
    // Non-zero padding bits would let two texts stand for the same bytes.
    struct Case {
        const char* text;
        const char* standard;  // nullptr: refused
        // Null means refused here too. The URL decoder takes a text with or without its padding,
        // the standard one only with it.
        const char* url;
    } cases[] = {
        {"QUI=", "AB", "AB"},       {"QUJ=", nullptr, nullptr}, {"QQ==", "A", "A"},
        {"QR==", nullptr, nullptr}, {"QUJD", "ABC", "ABC"},     {"QUI", nullptr, "AB"},
        {"QUJ", nullptr, nullptr},  {"QR", nullptr, nullptr},   {"-_8", nullptr, "\xfb\xff"},
        {"-_9", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        const auto standard = crypto::base64Decode(text);
        const auto url = crypto::base64UrlDecode(text);
        EXPECT_EQ(standard.has_value(), c.standard != nullptr) << c.text;
        EXPECT_EQ(url.has_value(), c.url != nullptr) << c.text;
        // A wrong refusal is already reported above and EXPECT does not stop the loop, so both
        // sides are checked before they are dereferenced.
        if (standard && c.standard) EXPECT_EQ(*standard, QByteArray(c.standard)) << c.text;
        if (url && c.url) EXPECT_EQ(*url, QByteArray(c.url)) << c.text;
    }
}

TEST(Ids, ShapesOfIds) {
    // The fixed 4 is the UUID's version, and [89ab] are the values its variant bits allow.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    EXPECT_TRUE(uuid.match(uuidV4()).hasMatch());
    EXPECT_EQ(uuidV4Hex32().size(), 32);
    EXPECT_TRUE(ids::product().startsWith(QStringLiteral("p_")));
    // The length counts the prefix: p_ and eight more characters.
    EXPECT_EQ(ids::product().size(), 10);
    EXPECT_EQ(ids::staff().size(), 15);
    EXPECT_EQ(ids::pointsEvent().size(), 39);
    const QString digits = secureRandomDigits(20);
    EXPECT_EQ(digits.size(), 20);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{20}$")).match(digits).hasMatch());
}

TEST(Ids, InjectedSourceMakesIdsRepeatable) {
    // Zero bytes still give a 4 and an 8 in the UUID, because the version and variant bits are set
    // over the random ones.
    setRandomSource([](int n) { return QByteArray(n, '\0'); });
    EXPECT_EQ(uuidV4(), QStringLiteral("00000000-0000-4000-8000-000000000000"));
    EXPECT_EQ(secureRandomDigits(3), QStringLiteral("000"));
    // The source outlives this test, so the zero bytes must not stay behind: later ids would all
    // come out the same.
    setRandomSource({});
}

TEST(Errors, TextForms) {
    EXPECT_EQ(StateError(QStringLiteral("ผิด")).toString(), QStringLiteral("Bad state: ผิด"));
    TimeoutError t(4000);
    EXPECT_EQ(t.limitMs(), 4000);
    EXPECT_TRUE(t.toString().contains(QStringLiteral("4 s")));
    // What a screen shows: a state error's message alone, other errors' text forms.
    EXPECT_EQ(errorText(std::make_exception_ptr(StateError(QStringLiteral("x")))),
              QStringLiteral("x"));
    EXPECT_EQ(errorText(ArgumentError(QStringLiteral("y"))),
              QStringLiteral("Invalid argument(s): y"));
}

TEST(Log, CaptureAndRedaction) {
    LogCapture cap;
    debugLog(QStringLiteral("sale upload failed: x"));
    EXPECT_TRUE(cap.contains(QStringLiteral("upload failed")));
    const QString red = redactDetails(QStringLiteral(
        "GET https://x.example/a?key=1 Bearer abc.def id 123e4567-e89b-42d3-a456-426614174000"));
    EXPECT_FALSE(red.contains(QStringLiteral("x.example")));
    EXPECT_FALSE(red.contains(QStringLiteral("abc.def")));
    EXPECT_FALSE(red.contains(QStringLiteral("123e4567")));
    // Without a limit of its own the text is cut at 500 characters.
    EXPECT_EQ(redactDetails(QString(600, u'a')).size(), 500);
}

// Only the control character itself goes: an escape sequence loses its ESC and keeps [2J as
// harmless letters. Line breaks and tabs become a space, with \r\n counting as one, while
// direction marks vanish. The first literal is split because a hex escape would swallow the letter
// c after it.
TEST(Log, DisplayTextHoldsNoControls) {
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"a\x1b[2Jb\x07"
         u"c\x08"
         u"d\x7f",
         u"a[2Jbcd"},
        {u"line\r\nnext\nthird\rfourth\tfifth", u"line next third fourth fifth"},
        {u"\x85x\x9b\x80y\u2028z", u" xy z"},
        {u"pay \u202e0001\u202c \u2066x\u2069 \u202ay", u"pay 0001 x y"},
        {u"ชำระ ๑๐๐ บาท \u0e3f", u"ชำระ ๑๐๐ บาท \u0e3f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plainDisplayText(QString::fromUtf16(c.in)), QString::fromUtf16(c.out));
        EXPECT_EQ(redactDetails(QString::fromUtf16(c.in)), QString::fromUtf16(c.out));
    }
    // Cut after cleaning: the limit counts what is shown.
    EXPECT_EQ(redactDetails(QString(600, u'\x1b') + QStringLiteral("ok"), 10),
              QStringLiteral("ok"));
}
