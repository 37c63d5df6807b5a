/*
 * Checks the coupon report page: the status counts on its chips, its filter and search, expiry
 * while the page is open, a failed load and a signed-out shop. The fixture puts session and period
 * in place, swaps the page's loader for one that serves a list held by the test, and only then
 * pushes the page and reloads it. Tests fill that list before open(), and call load() again to see
 * a later change.
 */
#include "app/features/admin/reports/coupon_report_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

#include "app/core/providers/app_cells.h"
#include "app/core/report_period.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_elided_label.h"
#include "platform/errors/errors.h"
#include "support/screen_test.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

IssuedCoupon coupon(const QString& code, DateTime expires, bool redeemed = false) {
    IssuedCoupon c;
    c.code = code;
    c.discountAmount = 20;
    c.issuedAt = DateTime::utcOf(2026, 5, 31, 23, 30);  // 1 June in the shop
    c.expiresAt = expires;
    c.redeemed = redeemed;
    return c;
}

class CouponPageTest : public NavigatorScreenTest {
public:
    void open(bool signedIn = true) {
        if (signedIn) {
            StoreSession s;
            s.storeId = QStringLiteral("0812345678");
            engine.ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(s));
        }
        engine.ctx->providers().set(reportPeriodProvider, ReportPeriod::month(QDate(2026, 6, 1)));
        openNavigatorWithNotices(1280, 900);
        page = new AdminCouponReportPage(*engine.ctx);
        // The loader reads the fixture's list and failure flag at the time of each call, so a test
        // can change either between two loads of the same page.
        page->setLoader(
            [this](EngineContext&, QString storeId) -> QCoro::Task<QList<IssuedCoupon>> {
                if (fail) throw StateError(QStringLiteral("offline"));
                QList<IssuedCoupon> copy = storeId.isEmpty() ? QList<IssuedCoupon>() : stored;
                co_return copy;
            });
        nav->pushPage(page);
        load();
    }
    void load() {
        engine.run(page->reload());
        runFor(20);
    }
    QStringList chipTexts() {
        QStringList out;
        for (PosChip* c : page->chips()) out.append(c->label()->text());
        return out;
    }

    AdminCouponReportPage* page = nullptr;
    QList<IssuedCoupon> stored;
    bool fail = false;
};

TEST_F(CouponPageTest, CountsStatusesAndAFailedLoad) {
    const DateTime now = engine.time.now();
    // One coupon for each status: EDGE has a second left, USED is redeemed and counts as used
    // although it has five days left, and OLD expired yesterday.
    stored = {coupon("EDGE", now.addSecs(1)), coupon("USED", now.addDays(5), true),
              coupon("OLD", now.addDays(-1))};
    open();
    const QStringList counts = {QStringLiteral("ทั้งหมด 3"), QStringLiteral("ใช้ได้ 1"),
                                QStringLiteral("ใช้แล้ว 1"), QStringLiteral("หมดอายุ 1")};
    EXPECT_EQ(chipTexts(), counts);
    page->setFilter(CouponFilter::usable);
    page->searchField()->setText(QStringLiteral("nothing"));
    EXPECT_EQ(chipTexts(), counts);  // chips ignore filter and search
    EXPECT_EQ(child<QLabel>(page, "coupon_count")->text(), QStringLiteral("ยังไม่มีคูปองในหมวดนี้"));
    page->searchField()->clear();
    ASSERT_EQ(page->filtered().size(), 1);

    runFor(2000);  // EDGE passes its expiry without a reload
    EXPECT_TRUE(page->filtered().isEmpty());

    // A failed reload shows its message but keeps the three coupons of the earlier load, and must
    // also end the loading state.
    fail = true;
    load();
    EXPECT_EQ(child<QLabel>(page, "coupon_error")->text(), QStringLiteral("โหลดรายการคูปองไม่สำเร็จ"));
    EXPECT_EQ(page->coupons().size(), 3);
    EXPECT_FALSE(page->loading());
}

TEST_F(CouponPageTest, SignedOutIsEmpty) {
    // One coupon is in store, so an empty page shows that nothing is listed without a session. The
    // loader itself returns nothing for an empty store id.
    stored = {coupon("A", engine.time.now().addDays(3))};
    open(false);
    EXPECT_TRUE(page->coupons().isEmpty());
    EXPECT_EQ(chipTexts().first(), QStringLiteral("ทั้งหมด 0"));
}

}  // namespace
