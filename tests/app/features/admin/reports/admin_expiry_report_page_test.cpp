/*
 * Checks that the expiry report lists dated products from the earliest date on, narrows by a chip,
 * and rebuilds when the catalog revision changes. Time is fixed, so the day offsets stay exact.
 */
#include "app/features/admin/reports/admin_expiry_report_page.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "app/core/ui/pos_chip.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "support/engine_fixture.h"

namespace korvanta {
namespace {

using platform::DateTime;

// The id doubles as the name; no date means the product never belongs in the report.
Product expiring(const QString& id, std::optional<DateTime> at) {
    Product p;
    p.id = id;
    p.name = id;
    p.expiresAt = at;
    return p;
}

TEST(AdminExpiryReportPage, ChipsNarrowTheListAndCatalogChangesRebuild) {
    testing::EngineFixture fx;
    fx.time.setNow(DateTime::local(2026, 3, 15, 9).toUtc());
    const DateTime today = DateTime::local(2026, 3, 15);
    CatalogIndex& index = fx.ctx->providers().read(catalogIndexProvider);
    // Given out of order on purpose: the page must sort by date and leave out the undated product.
    index.replaceAll({expiring("far", today.addDays(100)), expiring("soon", today.addDays(10)),
                      expiring("gone", today.addDays(-2)), expiring("none", std::nullopt)});

    AdminExpiryReportPage page(*fx.ctx);
    auto names = [&] {
        QStringList out;
        for (const ExpiryRow& r : page.rows()) out << r.product.id;
        return out;
    };
    EXPECT_EQ(names(), (QStringList{"gone", "soon", "far"}));
    auto* chip = page.findChild<PosChip*>(QStringLiteral("expiry_filter_1"));
    ASSERT_NE(chip, nullptr);
    // The filter sets only an upper limit, so the product that expired two days ago stays beside
    // the one due in 10 days; the one at 100 days goes.
    chip->click();
    EXPECT_EQ(page.filter(), ExpiryFilter::lt1m);
    EXPECT_TRUE(chip->isSelected());
    EXPECT_EQ(names(), (QStringList{"gone", "soon"}));

    // A cleared date (an edit here or a sync) leaves the list at the next revision.
    index.replaceAll({expiring("soon", std::nullopt), expiring("gone", std::nullopt)});
    // The index is written directly here, so the test raises the revision itself to tell the page.
    fx.ctx->providers().set(catalogRevisionProvider,
                            fx.ctx->providers().read(catalogRevisionProvider) + 1);
    fx.settle();
    EXPECT_TRUE(page.rows().isEmpty());
    EXPECT_TRUE(page.findChild<QLabel*>(QStringLiteral("expiry_empty"))->isVisibleTo(&page));
}

}  // namespace
}  // namespace korvanta
