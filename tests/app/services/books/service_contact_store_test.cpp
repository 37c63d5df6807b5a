/*
 * Exercises how contacts are matched, limited, searched and stored per shop, mostly through
 * remember, which either updates a contact it recognises or creates one. Calls go through the
 * fixture's engine, and the checks look at the answer, the list in memory, the raw stored list and
 * the shop's cloud document. One stored list holds the contacts of all shops, so many tests use a
 * second shop to show that it is left alone. The last two tests run two engines side by side, on
 * one file and then on two.
 */
#include "app/services/books/service_contact_store.h"

#include "books_test_support.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

class ServiceContactStoreTest : public BooksTest {
protected:
    ServiceContactStore& contacts() { return read(serviceContactStoreProvider); }
    // Overwrites whatever shop the contact carries; an empty storeId means the fixture's shop. The
    // clock moves on after each call, so contacts remembered in sequence have distinct times and
    // the oldest is well defined.
    ServiceContact remember(ServiceContact c, const QString& storeId = {}) {
        c.storeId = storeId.isEmpty() ? shop : storeId;
        const ServiceContact out = cloud.run(contacts().remember(c));
        tick();
        return out;
    }
};

// Leaves id and storeId empty: the store gives out the id, and the caller has to set the shop
// before handing the contact over.
ServiceContact contact(ShopServiceKind kind, const char* name, const char* phone,
                       const char* billRef = "", const char* accountNo = "",
                       const char* bank = "") {
    ServiceContact c;
    c.kind = kind;
    c.customerName = QString::fromUtf8(name);
    c.phone = QString::fromUtf8(phone);
    c.billRef = QString::fromUtf8(billRef);
    c.accountNo = QString::fromUtf8(accountNo);
    c.bankName = QString::fromUtf8(bank);
    return c;
}

constexpr auto kTransfer = ShopServiceKind::transfer;
constexpr auto kBill = ShopServiceKind::billPay;

// Each case remembers two contacts in one shop and checks whether the second updates the first. A
// name decides only when the incoming contact has no phone, bill reference or account number.
// Comparison ignores outer spaces, and letter case in names; phones are stored as digits, so
// 082-222-2222 becomes 0822222222.
TEST_F(ServiceContactStoreTest, RememberMatchesByPhoneBillOrAccountAndByNameOnlyWithoutThem) {
    struct Case {
        const char* name;
        ServiceContact earlier;
        ServiceContact incoming;
        bool merges;
        const char* phone;      // of the contact remembered
        const char* accountNo;  // of the contact remembered
    };
    const Case cases[] = {
        {"name in other case keeps the phone and account",
         contact(kTransfer, "Somchai Dee", "0811111111", "", "123", "KBank"),
         contact(kTransfer, "  somchai DEE ", ""), true, "0811111111", "123"},
        {"a phone never matches by name", contact(kTransfer, "Somchai", "0811111111"),
         contact(kTransfer, "Somchai", "0822222222"), false, "0822222222", ""},
        {"a known bill reference takes the new phone", contact(kBill, "", "0811111111", "B-77"),
         contact(kBill, "", "082-222-2222", " B-77 "), true, "0822222222", ""},
        {"an account at the same bank", contact(kTransfer, "", "", "", "123", "KBank"),
         contact(kTransfer, "", "", "", " 123 ", " KBank "), true, "", "123"},
        {"an account at another bank is new", contact(kTransfer, "", "", "", "123", "KBank"),
         contact(kTransfer, "", "", "", "123", "SCB"), false, "", "123"},
        {"another kind is new", contact(kTransfer, "", "0811111111"),
         contact(ShopServiceKind::topup, "", "0811111111"), false, "0811111111", ""},
    };
    // Padded to two digits to make a ten-digit shop id: the first case gets 08100000 followed by
    // 01, which is 0810000001.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A shop of its own per case.
        const QString caseShop = QStringLiteral("08100000%1").arg(++n, 2, 10, QLatin1Char('0'));
        const ServiceContact first = remember(c.earlier, caseShop);
        const ServiceContact second = remember(c.incoming, caseShop);
        // A merge keeps the earlier contact's id, so references to it stay valid; otherwise a new
        // id is given.
        EXPECT_EQ(second.id == first.id, c.merges);
        EXPECT_EQ(contacts().forStore(caseShop).size(), c.merges ? 1 : 2);
        EXPECT_EQ(second.phone, QString::fromUtf8(c.phone));
        EXPECT_EQ(second.accountNo, QString::fromUtf8(c.accountNo));
        EXPECT_TRUE(second.id.startsWith(QStringLiteral("sc_")));
        // Three characters of prefix and ten more make 13.
        EXPECT_EQ(second.id.size(), 13);
        const auto saved = stored(QString::fromLatin1(ServiceContactStore::kKey));
        ASSERT_TRUE(saved);
        // Rows of earlier cases stay, so this compares whole lists: one row after the first case,
        // three after the second.
        EXPECT_EQ(saved->size(), size_t(contacts().all().size()));
    }
}

// A blank name and a phone without digits identify nobody, and a bank name without an account
// number doesn't either.
TEST_F(ServiceContactStoreTest, NothingToRememberIsAnsweredAsGivenAndNotStored) {
    ServiceContact given = contact(kTransfer, "  ", "--");
    given.bankName = QStringLiteral("KBank");
    given.storeId = shop;
    const ServiceContact answer = cloud.run(contacts().remember(given));
    // The phone comes back as typed, not reduced to digits.
    EXPECT_EQ(answer.phone, QStringLiteral("--"));
    EXPECT_TRUE(answer.id.isEmpty());
    EXPECT_TRUE(contacts().all().isEmpty());
    // The key isn't even created, so no empty list was written.
    EXPECT_FALSE(prefs().containsKey(QString::fromLatin1(ServiceContactStore::kKey)));
}

// The other shop's contact is remembered first and is therefore the oldest on the device, yet it
// must survive when the first shop goes one over its limit.
TEST_F(ServiceContactStoreTest, TheShopLimitDropsOnlyThatShopsOldest) {
    ServiceContact elsewhere = contact(kTransfer, "", "0800000000");
    remember(elsewhere, kOtherShop);
    QString oldest;
    for (int i = 0; i < ServiceContactStore::kShopLimit + 1; ++i) {
        // Each number differs, so no two contacts merge. The temporary byte array lives until the
        // end of the full expression, and contact copies its text before that.
        const ServiceContact c =
            remember(contact(kTransfer, "", QByteArray::number(810000000 + i).constData()));
        if (i == 0) oldest = c.id;
    }
    EXPECT_EQ(contacts().forStore(shop).size(), ServiceContactStore::kShopLimit);
    EXPECT_FALSE(contacts().byId(oldest, shop));
    EXPECT_EQ(contacts().forStore(kOtherShop).size(), 1);
    const auto pushed = doc(QStringLiteral("shopServiceContacts"), shop);
    ASSERT_TRUE(pushed);
    // The limit holds for the pushed document too, not only for the list in memory.
    EXPECT_EQ((*pushed)["contacts"].size(), size_t(ServiceContactStore::kShopLimit));
}

// The values are picked so that each contact matches a query through a different field. Results
// are expected newest first, which is the reverse of the order in which the contacts are stored.
TEST_F(ServiceContactStoreTest, LookupsByIdAndSearch) {
    ServiceContact a = contact(kTransfer, "Anan 08976", "0811110000");
    a.id = QStringLiteral("sc_same");
    a.storeId = shop;
    // Same id as the contact above but in another shop. The bill reference contains 089-76, so a
    // search that ignored the shop would return it.
    ServiceContact b = contact(kTransfer, "Bee", "0811111111", "REF-089-76");
    b.id = QStringLiteral("sc_same");
    b.storeId = kOtherShop;
    ServiceContact n = contact(kBill, "Nid", "");
    // As digits this is 108976, which contains 08976.
    n.nationalId = QStringLiteral("1-0897-6");
    n.storeId = shop;
    // Account numbers are compared as text: this one contains 089-76 but not 08976, so it is found
    // by the first query and not by the second.
    ServiceContact acct = contact(kTransfer, "Ploy", "", "", "089-76-1", "Krungthai");
    acct.storeId = shop;
    // The dashes split the searched digits; without them the number is 0808976111, which contains
    // 08976.
    ServiceContact m = contact(kTransfer, "Mali", "080-8976-111");
    m.storeId = shop;
    for (const ServiceContact& c : {a, b, n, acct, m}) {
        cloud.run(contacts().upsert(c));
        tick();
    }
    // Two shops use this id, so a lookup without a shop finds nothing instead of choosing one of
    // them.
    EXPECT_FALSE(contacts().byId(QStringLiteral("sc_same")));
    ASSERT_TRUE(contacts().byId(QStringLiteral("sc_same"), kOtherShop));
    EXPECT_EQ(contacts().byId(QStringLiteral("sc_same"), kOtherShop)->customerName,
              QStringLiteral("Bee"));

    auto names = [](const QList<ServiceContact>& list) {
        QStringList out;
        for (const ServiceContact& c : list) out.append(c.customerName);
        return out;
    };
    // Digits against phone and national id; the text against the rest.
    EXPECT_EQ(names(contacts().search(shop, QStringLiteral(" 089-76 "))),
              (QStringList{QStringLiteral("Mali"), QStringLiteral("Ploy"), QStringLiteral("Nid")}));
    // Without the dash, Ploy's account no longer matches and the name Anan 08976 does.
    EXPECT_EQ(
        names(contacts().search(shop, QStringLiteral("08976"))),
        (QStringList{QStringLiteral("Mali"), QStringLiteral("Nid"), QStringLiteral("Anan 08976")}));
    EXPECT_EQ(names(contacts().search(shop, QStringLiteral("KRUNG"))),
              (QStringList{QStringLiteral("Ploy")}));
    // Mali and Ploy contain 089 as well, but they are transfers, so the kind leaves only Nid.
    EXPECT_EQ(names(contacts().search(shop, QStringLiteral("089"), kBill)),
              (QStringList{QStringLiteral("Nid")}));
}

TEST_F(ServiceContactStoreTest, AContactWithoutAShopFailsOnceInMemory) {
    ServiceContact c = contact(kTransfer, "Somchai", "0811111111");
    c.storeId = QStringLiteral("  ");
    try {
        cloud.run(contacts().remember(c));
        FAIL() << "remembered without a shop";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("ไม่พบรหัสร้าน"));
    }
    // The error comes after the contact has entered memory, so a caller must not take the failure
    // to mean that nothing changed.
    EXPECT_EQ(contacts().all().size(), 1);
}

// Both engines load the empty list before either writes. Each then knows only its own contact, so
// a save that wrote just its own memory would erase the other's row.
TEST_F(ServiceContactStoreTest, TwoEnginesOnOneFileKeepEachOthersShops) {
    // Borrows the first engine's backend and fixture, so both work on the same preferences.
    CloudEngine second(cloud.backend, cloud.fixture.get());
    ServiceContactStore& other = second.ctx().providers().read(serviceContactStoreProvider);
    cloud.run(contacts().hydrate());
    second.run(other.hydrate());
    // Both writes queue before either has run.
    ServiceContact mine = contact(kTransfer, "", "0811111111");
    mine.storeId = shop;
    ServiceContact theirs = contact(kTransfer, "", "0822222222");
    theirs.storeId = kOtherShop;
    const SharedTask<ServiceContact> a(contacts().remember(mine));
    const SharedTask<ServiceContact> b(other.remember(theirs));
    cloud.run(a.get());
    second.run(b.get());
    // Reads the file again, so the check sees what was stored and not what this engine had cached.
    cloud.run(prefs().reload());
    const auto saved = stored(QString::fromLatin1(ServiceContactStore::kKey));
    ASSERT_TRUE(saved);
    QStringList phones;
    for (const Json& row : *saved) phones.append(QString::fromStdString(row["phone"]));
    phones.sort();
    EXPECT_EQ(phones, (QStringList{QStringLiteral("0811111111"), QStringLiteral("0822222222")}));
}

// The counterpart: a write that is stuck on one file must not block an engine that has a file of
// its own.
TEST_F(ServiceContactStoreTest, EnginesOnTwoFilesDoNotWaitForEachOther) {
    CloudEngine apart;
    ServiceContactStore& other = apart.ctx().providers().read(serviceContactStoreProvider);
    cloud.run(contacts().hydrate());
    apart.run(other.hydrate());
    prefs().faults().holdWrites(QString::fromLatin1(ServiceContactStore::kKey));
    ServiceContact mine = contact(kTransfer, "", "0811111111");
    mine.storeId = shop;
    const SharedTask<ServiceContact> held(contacts().remember(mine));
    // Lets the first engine run until it is stuck at its held write, so the second really starts
    // while that one is pending.
    cloud.fixture->settle();
    const ServiceContact done = apart.run(other.remember(mine));
    EXPECT_FALSE(done.id.isEmpty());
    EXPECT_FALSE(held.isDone());
    // Has to come before the wait below, because the first task can't finish while its write is
    // held.
    prefs().faults().releaseWrites();
    EXPECT_FALSE(cloud.run(held.get()).id.isEmpty());
}

}  // namespace
