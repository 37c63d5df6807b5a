// The transfer entry, its name keyboard and the bank badges, on a display
// engine with its real bridge.

#include "app/features/customer_display/panels/customer_transfer_entry.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "panel_fixture.h"

namespace korvanta::testing {
namespace {

const QString kKtb = QStringLiteral("ธนาคารกรุงไทย");

// Builds the till's request for one field. A null id leaves requestId out altogether, which the
// failure test needs. The bank list holds the number 7 between two names, so every request also
// carries an item the entry has to skip.
platform::Json request(const char* field, const QString& value = {}, const QString& cardName = {},
                       const char* id = "r-1") {
    platform::Json r = platform::Json::object();
    if (id) r["requestId"] = id;
    r["field"] = field;
    r["value"] = value.toStdString();
    r["bank"] = kKtb.toStdString();
    r["cardName"] = cardName.toStdString();
    r["banks"] = platform::Json::array({kKtb.toStdString(), 7, "ธนาคารออมสิน"});
    return r;
}

class TransferEntryTest : public PanelTest {
public:
    // Null until open() has run. open() replaces the pointer, so it refers to the latest entry
    // placed in the window.
    CustomerTransferEntry* entry = nullptr;
    void open(const platform::Json& r) { entry = place(new CustomerTransferEntry(*engine.ctx, r)); }
    // The placeholder keeps a missing notice apart from an empty one in a failed comparison.
    QString notice() const { return entry->notice().value_or(QStringLiteral("<none>")); }
};

TEST_F(TransferEntryTest, PadKeysShapeTheValue) {
    const QString del = QStringLiteral("ลบ"), clear = QStringLiteral("ล้าง");
    // Splits a text into one key label for each character. Keys whose label is a whole word, such
    // as delete and clear, are appended to the list afterwards.
    auto chars = [](const QString& s) {
        QStringList out;
        for (QChar c : s) out << QString(c);
        return out;
    };
    // An amount takes nine whole digits and two decimals, ignores a second point, and turns a
    // leading point into "0.". An account number stops at 20 digits, so the 22 typed here lose
    // their last two. Clear empties the value, after which typing starts afresh.
    const struct {
        const char* field;
        QStringList keys;
        QString value;
    } cases[] = {
        {"amount", chars(QStringLiteral("1234567890")), QStringLiteral("123456789")},
        {"amount", chars(QStringLiteral("1.234")), QStringLiteral("1.23")},
        {"amount", chars(QStringLiteral("1.2.")), QStringLiteral("1.2")},
        {"amount", chars(QStringLiteral(".")), QStringLiteral("0.")},
        {"amount", chars(QStringLiteral("12")) << del, QStringLiteral("1")},
        {"accountNo", chars(QStringLiteral("1234567890123456789012")),
         QStringLiteral("12345678901234567890")},
        {"accountNo", chars(QStringLiteral("12")) << clear << QStringLiteral("3"),
         QStringLiteral("3")},
        {"other", chars(QStringLiteral("42")), QStringLiteral("42")},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh entry outside the window, so no value carries over, and its keys
        // are clicked directly because press() looks only in the window.
        CustomerTransferEntry e(*engine.ctx, request(c.field));
        for (const QString& k : c.keys)
            e.findChild<PosButton*>(QStringLiteral("transfer-key-") + k)->click();
        EXPECT_EQ(e.value(), c.value) << c.field << " " << c.keys.join(u' ').toStdString();
    }
    // A field name the entry doesn't know is treated as an account number: it has that heading and
    // no point key.
    CustomerTransferEntry other(*engine.ctx, request("other"));
    EXPECT_EQ(other.headingText(), QStringLiteral("กรอกเลขบัญชีปลายทาง"));
    EXPECT_EQ(other.findChild<PosButton*>(QStringLiteral("transfer-key-.")), nullptr);
}

TEST_F(TransferEntryTest, ConfirmChecksBeforeWriting) {
    // The values lie just outside what is accepted: zero with or without a point, five digits
    // where six are needed, one letter where two are needed. Four spaces are long enough as they
    // stand, so their refusal shows that the name is trimmed before it is measured.
    const struct {
        const char* field;
        QString value;
        QString notice;
    } cases[] = {
        {"amount", QStringLiteral("0."), QStringLiteral("กรอกยอดมากกว่า 0 ทศนิยมไม่เกิน 2 ตำแหน่ง")},
        {"amount", QStringLiteral("0"), QStringLiteral("กรอกยอดมากกว่า 0 ทศนิยมไม่เกิน 2 ตำแหน่ง")},
        {"accountNo", QStringLiteral("12345"), QStringLiteral("กรอกเลขบัญชี 6–20 หลัก")},
        {"accountName", QStringLiteral("ก"), QStringLiteral("กรอกชื่อบัญชี 2–120 ตัวอักษร")},
        {"accountName", QStringLiteral("    "), QStringLiteral("กรอกชื่อบัญชี 2–120 ตัวอักษร")},
        {"bank", QString(), QStringLiteral("เลือกธนาคารปลายทาง")},
    };
    for (const auto& c : cases) {
        CustomerTransferEntry e(*engine.ctx, request(c.field, c.value));
        e.submit();
        step();
        EXPECT_EQ(e.notice().value_or(QString()), c.notice)
            << c.field << " " << c.value.toStdString();
        // A refused value must not lock the entry, or the customer could not correct it.
        EXPECT_FALSE(e.isSending());
        EXPECT_FALSE(reply()) << c.field;
    }
}

TEST_F(TransferEntryTest, SendsAndWaitsForTheTill) {
    // The account number has exactly the six digits required, and the name is sent without its
    // outer spaces.
    const struct {
        const char* field;
        QString value, sent;
    } cases[] = {
        {"accountNo", QStringLiteral("123456"), QStringLiteral("123456")},
        {"amount", QStringLiteral("12.5"), QStringLiteral("12.5")},
        {"accountName", QStringLiteral(" สมชาย ใจดี "), QStringLiteral("สมชาย ใจดี")},
    };
    for (const auto& c : cases) {
        CustomerTransferEntry e(*engine.ctx, request(c.field, c.value));
        e.submit();
        const auto sent = reply();
        ASSERT_TRUE(sent) << c.field;
        // The whole object is compared, so a further field, such as the bank or the card name from
        // the request, would fail here. Only the time stamp is left out, as reply() removes it.
        EXPECT_EQ(*sent, platform::Json({{"type", "transfer"},
                                         {"requestId", "r-1"},
                                         {"field", c.field},
                                         {"value", c.sent.toStdString()}}));
        EXPECT_EQ(e.notice(), QStringLiteral("ส่งข้อมูลแล้ว — รอจอร้าน"));
        EXPECT_TRUE(e.isSending());
        // Clears the store so that the next case can't pass on this case's reply.
        engine.prefs->remove(QString::fromLatin1(kCustomerDisplayReplyKey));
    }
}

TEST_F(TransferEntryTest, TheBankListChoosesAndSends) {
    open(request("bank"));
    press(QStringLiteral("transfer-bank-selector"));
    EXPECT_TRUE(entry->isBankListOpen());
    shot(QStringLiteral("transfer-bank-list"));
    // The pattern asks for ธ after the prefix, which leaves out the selector button, whose name
    // starts the same way. Of the three items in the request the number 7 gets no button, so two
    // remain.
    EXPECT_EQ(
        window->findChildren<PosButton*>(QRegularExpression(QStringLiteral("^transfer-bank-ธ")))
            .size(),
        2)
        << "only the text items of the list";
    // Choosing a bank closes the list and sets the value, but nothing is written until the confirm
    // key is pressed.
    press(QStringLiteral("transfer-bank-") + kKtb);
    EXPECT_FALSE(entry->isBankListOpen());
    EXPECT_EQ(entry->value(), kKtb);
    shot(QStringLiteral("transfer-bank-chosen"));
    press(QStringLiteral("transfer-confirm"));
    const auto sent = reply();
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["field"], "bank");
    EXPECT_EQ((*sent)["value"], kKtb.toStdString());
    EXPECT_EQ(notice(), QStringLiteral("ส่งข้อมูลแล้ว — รอจอร้าน"));
    // The entry is waiting for the till now, so the selector must not open the list again.
    press(QStringLiteral("transfer-bank-selector"));
    EXPECT_FALSE(entry->isBankListOpen()) << "nothing reacts while sending";
}

TEST_F(TransferEntryTest, AnUnwrittenReplyLeavesTheEntryUsable) {
    // Without a request id the bridge writes nothing; a refused store write fails.
    {
        // The account number itself is valid, so the failure can come only from the absent request
        // id.
        CustomerTransferEntry e(*engine.ctx,
                                request("accountNo", QStringLiteral("123456"), {}, nullptr));
        e.submit();
        EXPECT_FALSE(reply());
        EXPECT_EQ(e.notice(), QStringLiteral("ส่งไม่สำเร็จ ลองอีกครั้ง"));
        EXPECT_FALSE(e.isSending());
    }
    // Set before the entry opens, so the confirm gets past the checks and fails only at the write.
    engine.prefs->faults().refuseWrites(QString::fromLatin1(kCustomerDisplayReplyKey));
    open(request("accountNo", QStringLiteral("123456")));
    shot(QStringLiteral("transfer-account-number"));
    press(QStringLiteral("transfer-confirm"));
    EXPECT_FALSE(reply());
    EXPECT_EQ(notice(), QStringLiteral("ส่งไม่สำเร็จ ลองอีกครั้ง"));
    EXPECT_FALSE(entry->isSending());
    EXPECT_TRUE(button(QStringLiteral("transfer-confirm"))->isEnabled());
    // A digit is still accepted after the failure: 123456 becomes 1234567, so the customer can go
    // on and try again.
    press(QStringLiteral("transfer-key-7"));
    EXPECT_EQ(entry->value(), QStringLiteral("1234567"));
}

TEST_F(TransferEntryTest, TheAmountShowsInBaht) {
    open(request("amount"));
    typeKeys(QStringLiteral("transfer-key-"), QStringLiteral("1500.5"));
    // The label shows the text as typed behind the baht sign, without a comma for thousands and
    // without filling up to 1500.50.
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("transfer-value"))->text(),
              QStringLiteral("฿ 1500.5"));
    shot(QStringLiteral("transfer-amount"));
}

// A card name is taken as the value at once, with the keyboard hidden. Choosing another name
// empties the value and opens the Thai layout; going back to the card puts its name in again and
// discards the typed "somchai".
TEST_F(TransferEntryTest, TheNameEntryStartsWithTheCardName) {
    open(request("accountName", {}, QStringLiteral("สมชาย ใจดี")));
    auto* name = window->findChild<AccountNameEntry*>();
    EXPECT_EQ(entry->value(), QStringLiteral("สมชาย ใจดี"));
    EXPECT_TRUE(name->usesCard());
    EXPECT_FALSE(name->showsKeyboard());
    press(QStringLiteral("name-other"));
    EXPECT_EQ(entry->value(), QString());
    EXPECT_TRUE(name->showsKeyboard());
    EXPECT_EQ(name->layoutName(), QStringLiteral("TH"));
    EXPECT_TRUE(button(QStringLiteral("name-key-ๆ"))->isVisible());
    shot(QStringLiteral("transfer-name-thai"));
    press(QStringLiteral("name-key-EN"));
    typeKeys(QStringLiteral("name-key-"), QStringLiteral("somchai"));
    EXPECT_EQ(entry->value(), QStringLiteral("somchai"));
    shot(QStringLiteral("transfer-name-english"));
    press(QStringLiteral("name-use-card"));
    EXPECT_EQ(entry->value(), QStringLiteral("สมชาย ใจดี"));
}

TEST(AccountNameEntryTest, KeysAndLayouts) {
    // The callback copies each reported value here, so the test checks what the owner of the entry
    // would receive.
    QString seen;
    AccountNameEntry name(
        {}, {}, [&](const QString& v) { seen = v; }, true);
    auto key = [&](const QString& label) {
        name.findChild<PosButton*>(QStringLiteral("name-key-") + label)->click();
    };
    EXPECT_FALSE(name.findChild<PosButton*>(QStringLiteral("name-use-card"))->isEnabled())
        << "no card name";
    EXPECT_FALSE(name.usesCard());
    key(QStringLiteral("ก"));
    // The vowel sign is a character of its own that joins the consonant before it. The value
    // therefore has three characters, and two deletes remove the space and then only the vowel,
    // leaving the bare consonant.
    key(QStringLiteral("ิ"));
    key(QStringLiteral("เว้นวรรค"));
    EXPECT_EQ(seen, QStringLiteral("กิ "));
    key(QStringLiteral("ลบ"));
    key(QStringLiteral("ลบ"));
    EXPECT_EQ(seen, QStringLiteral("ก"));

    // The rows run in order on one entry, each from the layout the row before left. Shift leads
    // from TH to TH2 and from EN to EN2, while on the number layout it leads to TH.
    const struct {
        QString key, layout;
    } walk[] = {{QStringLiteral("⇧"), QStringLiteral("TH2")},
                {QStringLiteral("123"), QStringLiteral("123")},
                {QStringLiteral("EN"), QStringLiteral("EN")},
                {QStringLiteral("⇧"), QStringLiteral("EN2")},
                {QStringLiteral("ไทย"), QStringLiteral("TH")},
                {QStringLiteral("123"), QStringLiteral("123")},
                {QStringLiteral("⇧"), QStringLiteral("TH")}};
    for (const auto& w : walk) {
        key(w.key);
        EXPECT_EQ(name.layoutName(), w.layout) << w.key.toStdString();
    }
    // The walk ended on TH, so the key exists. One letter is already there and 130 more are
    // pressed, but the value stops at 120.
    for (int i = 0; i < 130; ++i) key(QStringLiteral("ก"));
    EXPECT_EQ(seen.size(), 120);
    key(QStringLiteral("ล้าง"));
    EXPECT_EQ(seen, QString());

    name.setEntryEnabled(false);
    // The click asks for the keyboard after the entry was disabled; its keys must stay disabled
    // all the same.
    name.findChild<PosButton*>(QStringLiteral("name-other"))->click();
    EXPECT_FALSE(name.findChild<PosButton*>(QStringLiteral("name-key-ก"))->isEnabled());
}

TEST(BankLogoTest, GreyIconOutsideTheTableOrWithoutItsBadge) {
    EXPECT_EQ(bankLogoAsset(kKtb), QStringLiteral("KTB"));
    // The bank name has to match exactly: one space at the end is enough to miss the table.
    EXPECT_EQ(bankLogoAsset(QStringLiteral("ธนาคารกรุงไทย ")), std::nullopt);
    EXPECT_TRUE(BankLogo(kKtb).showsLogo());
    EXPECT_TRUE(BankLogo(QStringLiteral("พร้อมเพย์")).showsLogo());
    EXPECT_FALSE(BankLogo(QStringLiteral("ธนาคารอื่น")).showsLogo());
    EXPECT_FALSE(BankLogo(std::nullopt).showsLogo());
    // The bank is in the table, but this folder holds no badge for it, so the entry in the table
    // alone is not enough to show a logo.
    QTemporaryDir empty;
    EXPECT_FALSE(BankLogo(kKtb, nullptr, empty.path() + u'/').showsLogo());
}

}  // namespace
}  // namespace korvanta::testing
