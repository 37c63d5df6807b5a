/*
 * Covers turning a password into keys, sealing a text under a key and comparing bytes. A password
 * and a 16-byte salt give two separate 32-byte keys, one named proof and one named seal. A sealed
 * text opens only with the same key and associated data and within a size limit; otherwise opening
 * gives no value instead of throwing.
 */
#include "platform/crypto/password_seal.h"

#include <gtest/gtest.h>

#include "platform/crypto/crypto.h"
#include "platform/errors/errors.h"

using namespace korvanta::platform;
using namespace korvanta::platform::crypto;

namespace {

const QByteArray kSalt = QByteArray(16, '\x5a');
const QByteArray kAssociated = QByteArrayLiteral("token|note");

// Turns a refused derivation into an exception, which fails the test, so callers can use the keys
// directly.
PasswordKeys keysOf(const QByteArray& password, const QByteArray& salt = kSalt) {
    const std::optional<PasswordKeys> keys = derivePasswordKeys(password, salt);
    if (!keys) throw std::runtime_error("no keys");
    return *keys;
}

}  // namespace

TEST(PasswordSeal, KeysDependOnPasswordAndSaltOnly) {
    const PasswordKeys a = keysOf("prefix|abcd");
    EXPECT_EQ(a.proof.size(), 32);
    EXPECT_EQ(a.seal.size(), 32);
    EXPECT_NE(a.proof, a.seal);
    const PasswordKeys again = keysOf("prefix|abcd");
    EXPECT_EQ(again.proof, a.proof);
    EXPECT_EQ(again.seal, a.seal);
    EXPECT_NE(keysOf("prefix|abce").proof, a.proof);
    QByteArray otherSalt = kSalt;
    // Only the last of the 16 bytes changes, by one bit, and the key must still differ.
    otherSalt[15] = '\x5b';
    EXPECT_NE(keysOf("prefix|abcd", otherSalt).proof, a.proof);
    // Only 16 salt bytes are a salt.
    EXPECT_FALSE(derivePasswordKeys("prefix|abcd", QByteArray(15, 'x')));
    EXPECT_FALSE(derivePasswordKeys("prefix|abcd", QByteArray()));
}

TEST(PasswordSeal, ASealedTextOpensOnlyWithItsKeyAndAssociatedData) {
    const QByteArray key(32, '\x11');
    const QString text = QStringLiteral("\uFEFFวันที่,เลขที่ใบกำกับ\n16/12/2569,IV-001,บริษัท ทองดี จำกัด\n");
    const QString sealed = sealText(key, text, kAssociated);
    ASSERT_TRUE(sealed.startsWith(QLatin1String(kSealedTextTag)));
    EXPECT_FALSE(sealed.contains(QStringLiteral("IV-001")));
    // The sealed form has no '=' padding, and the table below shows that adding it makes the text
    // unreadable.
    EXPECT_FALSE(sealed.contains(u'='));
    EXPECT_EQ(openSealedText(key, sealed, kAssociated, 1 << 20), text);
    // A fresh nonce each time.
    EXPECT_NE(sealText(key, text, kAssociated), sealed);
    // An empty text is not sealed: it stays empty, without a tag, and opens as empty again.
    EXPECT_EQ(sealText(key, QString(), kAssociated), QString());
    EXPECT_EQ(openSealedText(key, QString(), kAssociated, 10), QString());

    QString flipped = sealed;
    const qsizetype at = flipped.size() / 2;
    // The choice makes sure that the character really changes: an A becomes B, and anything else
    // becomes A.
    flipped[at] = flipped[at] == u'A' ? u'B' : u'A';
    const struct {
        const char* name;
        QByteArray key;
        QString sealed;
        QByteArray associated;
        qsizetype maxBytes;
    } refused[] = {
        {"other key", QByteArray(32, '\x12'), sealed, kAssociated, 1 << 20},
        {"short key", QByteArray(31, '\x11'), sealed, kAssociated, 1 << 20},
        {"moved to another field", key, sealed, QByteArrayLiteral("token|purchaseTaxCsv"), 1 << 20},
        {"one character changed", key, flipped, kAssociated, 1 << 20},
        {"cut short", key, sealed.left(sealed.size() - 3), kAssociated, 1 << 20},
        {"padded", key, sealed + QStringLiteral("=="), kAssociated, 1 << 20},
        {"no tag", key, sealed.mid(4), kAssociated, 1 << 20},
        {"clear text", key, text, kAssociated, 1 << 20},
        {"inflates past the limit", key, sealed, kAssociated, 10},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Checks for no value at all; an opened but empty text would fail here.
        EXPECT_FALSE(openSealedText(c.key, c.sealed, c.associated, c.maxBytes));
    }
    // Sealing with a key of the wrong length throws, while opening with one, as in the "short key"
    // case, only gives no value.
    EXPECT_THROW(sealText(QByteArray(16, 'k'), text, kAssociated), StateError);
}

TEST(PasswordSeal, ConstantTimeEqualsComparesLengthAndBytes) {
    EXPECT_TRUE(constantTimeEquals("abc", "abc"));
    EXPECT_TRUE(constantTimeEquals(QByteArray(), QByteArray()));
    EXPECT_FALSE(constantTimeEquals("abc", "abd"));
    // A shared beginning is not enough: the lengths must agree too.
    EXPECT_FALSE(constantTimeEquals("abc", "abcd"));
    EXPECT_FALSE(constantTimeEquals("", "a"));
}
