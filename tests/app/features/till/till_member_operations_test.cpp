/*
 * Runs the member, service request and sign-out operations against the fixture's cells and reads
 * the results back from the same cells. Each test starts with two stored members, m1 with 10
 * points and m2 with none, both with a credit balance of 100. Points and credit changes are
 * followed through two places, the member list and the matching history, and the member can change
 * without an event being added. The later tests follow side effects: the cart and customer
 * display, the order of the stored lists, and what remains after signing out.
 */
#include <gtest/gtest.h>

#include "app/features/till/counter/service_requests.h"
#include "app/services/auth/sign_out.h"
#include "app/services/members/member_operations.h"
#include "sale_fixture.h"

namespace korvanta::testing {
namespace {

class TillMemberOperationsTest : public SaleFixture {
protected:
    void SetUp() override {
        SaleFixture::SetUp();
        cells().set(membersProvider, QList<Member>{member(QStringLiteral("m1"), 10),
                                                   member(QStringLiteral("m2"), 0)});
    }

    static Member member(const QString& id, int points) {
        Member m;
        m.id = id;
        m.storeId = kSaleShop;
        m.phone =
            id == QLatin1String("m1") ? QStringLiteral("0811110000") : QStringLiteral("0822220000");
        m.name = id;
        m.points = points;
        m.creditBalance = 100;
        m.createdAt = platform::DateTime::local(2026, 1, 1);
        return m;
    }

    // Returns a copy, so what a test holds does not follow later changes. ASSERT macros need a
    // void function, so a missing id records a failure and yields a default Member.
    Member stored(const QString& id) {
        for (const Member& m : cells().read(membersProvider))
            if (m.id == id) return m;
        ADD_FAILURE() << "no member " << id.toStdString();
        return {};
    }

    qsizetype pointsEvents() { return cells().read(memberPointsHistoryProvider).size(); }
    qsizetype creditEvents() { return cells().read(memberCreditHistoryProvider).size(); }
};

TEST_F(TillMemberOperationsTest, PointsWriteAnEventOnlyForAChangeOrAReason) {
    const QString m1 = QStringLiteral("m1");
    // The new total equals the old one and the reason is only spaces, which counts as no reason:
    // no event is written and the stored member comes back.
    EXPECT_EQ(adjustMemberPoints(cells(), m1, 10, QStringLiteral("  "), QStringLiteral("manual")),
              stored(m1));
    EXPECT_EQ(pointsEvents(), 0);

    adjustMemberPoints(cells(), m1, 10, QStringLiteral(" ตรวจยอด "), QStringLiteral("manual"));
    ASSERT_EQ(pointsEvents(), 1);
    // The history runs newest first, so first() is the event just made, here and again after the
    // next change below.
    MemberPointsEvent e = cells().read(memberPointsHistoryProvider).first();
    EXPECT_EQ(e.before, 10);
    EXPECT_EQ(e.after, 10);
    EXPECT_EQ(e.reason, QStringLiteral("ตรวจยอด"));
    EXPECT_EQ(e.storeId, kSaleShop);
    EXPECT_EQ(e.staffId, QStringLiteral("st_1"));
    EXPECT_TRUE(e.id.startsWith(QLatin1String("pe_")));

    // Points are an absolute figure, not a difference, and stop at zero: -5 stores 0, and the
    // event also records 0.
    EXPECT_EQ(adjustMemberPoints(cells(), m1, -5, QString(), QStringLiteral("manual"))->points, 0);
    EXPECT_EQ(stored(m1).points, 0);
    EXPECT_EQ(cells().read(memberPointsHistoryProvider).first().after, 0);

    // A later sale replaces the first-purchase time; the time alone makes no event.
    const platform::DateTime first = platform::DateTime::local(2026, 6, 1);
    // The braces hold a time and a flag: a given time is stored as it is, while no time with the
    // flag set stores the engine's current time.
    adjustMemberPoints(cells(), m1, 0, QString(), QStringLiteral("sale"), {first, false});
    EXPECT_EQ(stored(m1).firstTxnAt, first);
    EXPECT_EQ(pointsEvents(), 2);
    adjustMemberPoints(cells(), m1, 3, QString(), QStringLiteral("sale"), {std::nullopt, true});
    EXPECT_EQ(stored(m1).firstTxnAt, fx.time.now());
    EXPECT_EQ(stored(m1).points, 3);

    EXPECT_EQ(adjustMemberPoints(cells(), QStringLiteral("nobody"), 1, QString(), QString()),
              std::nullopt);
    // Without a session even a known member is refused, with the same empty answer as for an
    // unknown id.
    cells().set(sessionProvider, SessionPtr());
    EXPECT_EQ(adjustMemberPoints(cells(), m1, 50, QString(), QString()), std::nullopt);
}

TEST_F(TillMemberOperationsTest, PointsPastTheIntRangeAreStoredWhole) {
    const QString m1 = QStringLiteral("m1");
    adjustMemberPoints(cells(), m1, 2147483600LL, QString(), QStringLiteral("manual"));
    // The old total plus 1000 is 2147484600, beyond the 32-bit limit of 2147483647, so the
    // member's points, the event's fields and their JSON forms all need a wider type.
    const std::optional<Member> saved = adjustMemberPoints(cells(), m1, stored(m1).points + 1000,
                                                           QString(), QStringLiteral("sale"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->points, 2147484600LL);
    EXPECT_EQ(stored(m1).points, 2147484600LL);
    const MemberPointsEvent e = cells().read(memberPointsHistoryProvider).first();
    EXPECT_EQ(e.before, 2147483600LL);
    EXPECT_EQ(e.after, 2147484600LL);
    EXPECT_EQ(Member::fromJson(saved->toJson()).points, 2147484600LL);
    EXPECT_EQ(MemberPointsEvent::fromJson(e.toJson(), e.createdAt).after, 2147484600LL);
}

TEST_F(TillMemberOperationsTest, CreditChangesBelowAHundredthOfASatangNeedAReason) {
    const QString m1 = QStringLiteral("m1");
    // The new balance comes last here, after reason and source, unlike in adjustMemberPoints. The
    // difference is 0.00005 baht, under the 0.0001 that makes a hundredth of a satang, so the
    // balance stays exactly 100.
    adjustMemberCredit(cells(), m1, QString(), QStringLiteral("pay"), 100.00005);
    EXPECT_EQ(stored(m1).creditBalance, 100);
    EXPECT_EQ(creditEvents(), 0);

    adjustMemberCredit(cells(), m1, QStringLiteral("ปัดเศษ"), QStringLiteral("pay"), 100.00005);
    ASSERT_EQ(creditEvents(), 1);
    const MemberCreditEvent e = cells().read(memberCreditHistoryProvider).first();
    EXPECT_EQ(e.before, 100);
    EXPECT_EQ(e.after, 100.00005);
    EXPECT_TRUE(e.id.startsWith(QLatin1String("ce_")));

    EXPECT_EQ(adjustMemberCredit(cells(), m1, QString(), QStringLiteral("pay"), -3)->creditBalance,
              0);
}

TEST_F(TillMemberOperationsTest, PointsOfTheCartsMemberReachTheCartAndDisplayCreditDoesNot) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    till().setMember(
        {QStringLiteral("m1"), QStringLiteral("0811110000"), QStringLiteral("m1"), 10});
    // Counted after the member joins the cart, so that only pushes caused by the adjustments below
    // change the outcome.
    const qsizetype pushes = display().pushes.size();

    adjustMemberCredit(cells(), QStringLiteral("m1"), QStringLiteral("x"), QStringLiteral("pay"),
                       5);
    EXPECT_EQ(display().pushes.size(), pushes);

    adjustMemberPoints(cells(), QStringLiteral("m1"), 42, QString(), QStringLiteral("manual"));
    EXPECT_EQ(cart().memberPoints, 42);
    ASSERT_GT(display().pushes.size(), pushes);
    EXPECT_EQ(display().pushes.last().memberPoints, 42);

    adjustMemberPoints(cells(), QStringLiteral("m2"), 7, QString(), QStringLiteral("manual"));
    EXPECT_EQ(cart().memberPoints, 42);
}

TEST_F(TillMemberOperationsTest, UpsertKeepsTheListPositionAndDerivesTheCardCode) {
    Member changed = stored(QStringLiteral("m1"));
    changed.phone = QStringLiteral("089-123-4567");
    // A barcode the caller sends is overwritten: the code is the phone number without its dashes,
    // 0891234567 for 089-123-4567.
    changed.barcode = QStringLiteral("stale");
    const Member saved = upsertMember(cells(), changed);
    EXPECT_EQ(saved.barcode, QStringLiteral("0891234567"));
    EXPECT_EQ(cells().read(membersProvider).first().barcode, QStringLiteral("0891234567"));

    Member fresh;
    fresh.id = QStringLiteral("m3");
    fresh.storeId = kSaleShop;
    fresh.phone = QStringLiteral("0833330000");
    EXPECT_EQ(upsertMember(cells(), fresh).createdAt, fx.time.now());
    EXPECT_EQ(cells().read(membersProvider).last().id, QStringLiteral("m3"));
    EXPECT_EQ(cells().read(membersProvider).size(), 3);
}

TEST_F(TillMemberOperationsTest, ServiceRequestGoesFirstAndOldPersonalDataIsCleared) {
    ServiceRequestRecord old;
    old.id = QStringLiteral("old");
    old.storeId = kSaleShop;
    // At 800 days the record is old enough to lose its personal data. Appending the new record
    // triggers the clearing, and the old record itself stays in the list.
    old.createdAt = fx.time.now().addDays(-800);
    old.customerName = QStringLiteral("นาย เก่า");
    old.nationalId = QStringLiteral("1234567890123");
    cells().set(serviceRequestsProvider, QList<ServiceRequestRecord>{old});

    ServiceRequestRecord fresh;
    fresh.id = QStringLiteral("new");
    fresh.storeId = kSaleShop;
    fresh.createdAt = fx.time.now();
    fresh.customerName = QStringLiteral("นาง ใหม่");
    appendServiceRequest(cells(), fresh);

    const QList<ServiceRequestRecord> list = cells().read(serviceRequestsProvider);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].customerName, QStringLiteral("นาง ใหม่"));
    EXPECT_TRUE(list[1].customerName.isEmpty());
    EXPECT_TRUE(list[1].nationalId.isEmpty());
    EXPECT_TRUE(list[1].piiCleared);
}

TEST_F(TillMemberOperationsTest, SignOutEmptiesTheCartSilentlyAndKeepsHeldBills) {
    ring({saleProduct(QStringLiteral("p1"), 100)});
    held().add(till().holdBill());
    ring({saleProduct(QStringLiteral("p2"), 50)});
    // Drops whatever ringing up recorded, so the check below covers sign-out alone.
    sounds().clear();

    signOutShop(*fx.ctx);
    EXPECT_TRUE(cart().lines.isEmpty());
    EXPECT_TRUE(sounds().isEmpty());
    EXPECT_EQ(cells().read(sessionProvider), nullptr);
    EXPECT_FALSE(cells().read(catalogReadyProvider));
    EXPECT_EQ(held().state().size(), 1);
}

}  // namespace
}  // namespace korvanta::testing
