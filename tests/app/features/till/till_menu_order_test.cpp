// The till menu's entries, the normalisation of stored name lists, the
// per-shop order store and the pending entry another screen leaves.

#include <gtest/gtest.h>

#include "app/core/providers/app_cells.h"
#include "app/features/till/till_menu.h"
#include "platform/errors/errors.h"
#include "platform/prefs/preference_store.h"
#include "support/engine_fixture.h"

namespace korvanta {
namespace {

using testing::EngineFixture;

QStringList names(const QList<TillMenu>& order) { return tillMenuNames(order); }

// The default order written out by hand, so a change to the entries or their order shows up here.
// Names are compared because these strings are what gets stored.
const QStringList kDefault{"sale",  "services",  "history", "admin",     "priceTags", "calculator",
                           "shift", "cashMoves", "drawer",  "shortcuts", "thaiHelp"};

TEST(TillMenuTest, EntriesCarryTheirNamesAndLabels) {
    EXPECT_EQ(names(defaultTillMenuOrder()), kDefault);
    EXPECT_EQ(tillMenuLabel(TillMenu::shift), QStringLiteral("เปิด\u2013ปิดกะ"));
    EXPECT_EQ(tillMenuLabel(TillMenu::sale), QStringLiteral("ขายสินค้า"));
    EXPECT_EQ(tillMenuLabel(TillMenu::thaiHelp), QStringLiteral("ไทยช่วยไทย"));
    for (TillMenu entry : defaultTillMenuOrder()) {
        // Names must survive the round trip, as a stored order is only a list of them. Matching is
        // case-sensitive, as the Sale check below shows.
        EXPECT_EQ(tillMenuFromName(tillMenuName(entry)), entry);
        EXPECT_FALSE(tillMenuLabel(entry).isEmpty());
    }
    EXPECT_EQ(tillMenuFromName(QStringLiteral("Sale")), std::nullopt);
}

TEST(TillMenuTest, StoredNamesBecomeACompleteOrder) {
    struct Case {
        const char* what;
        QStringList stored;
        QStringList expected;
    };
    // Known names keep their order, first mention only; unknown, empty or differently cased ones
    // are dropped, and absent entries follow in the default order. Price tags are the exception:
    // with admin stored and priceTags not, it goes right behind admin, so {admin, sale} begins
    // admin, priceTags, sale. With both stored, each stays where it was put.
    const Case cases[] = {
        {"nothing stored", {}, kDefault},
        {"admin then sale",
         {"admin", "sale"},
         {"admin", "priceTags", "sale", "services", "history", "calculator", "shift", "cashMoves",
          "drawer", "shortcuts", "thaiHelp"}},
        {"unknown, repeated and differently cased names",
         {"drawer", "coffee", "drawer", "History", "sale", ""},
         {"drawer", "sale", "services", "history", "admin", "priceTags", "calculator", "shift",
          "cashMoves", "shortcuts", "thaiHelp"}},
        {"neither admin nor price tags",
         {"thaiHelp", "shift"},
         {"thaiHelp", "shift", "sale", "services", "history", "admin", "priceTags", "calculator",
          "cashMoves", "drawer", "shortcuts"}},
        {"price tags placed by the owner stay",
         {"priceTags", "sale", "admin"},
         {"priceTags", "sale", "admin", "services", "history", "calculator", "shift", "cashMoves",
          "drawer", "shortcuts", "thaiHelp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(names(normalizeTillMenuOrder(c.stored)), c.expected);
    }
}

class TillMenuOrderTest : public ::testing::Test {
protected:
    void SetUp() override { fx.settle(); }
    void TearDown() override { fx.settle(); }
    platform::ProviderContainer& cells() { return fx.ctx->providers(); }
    platform::PreferenceStore& prefs() { return *fx.prefs; }
    TillMenuOrderStore& store(const QString& storeId) {
        return cells().notifier(tillMenuOrderProvider(storeId));
    }
    QList<TillMenu> order(const QString& storeId) {
        return cells().read(tillMenuOrderProvider(storeId));
    }
    // Writes straight under the key, past the order store. Call it before the first store() for
    // that shop so the load finds the list.
    void stored(const QString& storeId, const QStringList& value) {
        ASSERT_TRUE(
            fx.run(prefs().setStringList(QStringLiteral("till_menu_order_v1_") + storeId, value)));
    }
    // Reads what was written, not the provider's state, so the tests can tell the two apart.
    std::optional<QStringList> storedOf(const QString& storeId) {
        return prefs().getStringList(QStringLiteral("till_menu_order_v1_") + storeId);
    }

    EngineFixture fx;
};

TEST_F(TillMenuOrderTest, LoadsSavesAndKeepsShopsApart) {
    stored(QStringLiteral(" A1 "), {"admin", "sale"});
    fx.run(store(QStringLiteral(" A1 ")).ready());
    // Loading completes the order in memory only: the stored list is still the two names when
    // checked again further down.
    EXPECT_EQ(names(order(QStringLiteral(" A1 "))).mid(0, 3),
              (QStringList{"admin", "priceTags", "sale"}));
    fx.run(store(QStringLiteral("B2")).ready());
    EXPECT_EQ(names(order(QStringLiteral("B2"))), kDefault);

    // Saving any order stores all eleven names, under the id as given.
    fx.run(store(QStringLiteral("B2")).save({TillMenu::drawer, TillMenu::drawer}));
    const QStringList saved{"drawer",     "sale",  "services",  "history",   "admin",   "priceTags",
                            "calculator", "shift", "cashMoves", "shortcuts", "thaiHelp"};
    EXPECT_EQ(storedOf(QStringLiteral("B2")), saved);
    EXPECT_EQ(names(order(QStringLiteral("B2"))), saved);
    EXPECT_EQ(storedOf(QStringLiteral(" A1 ")), (QStringList{"admin", "sale"}));
    EXPECT_EQ(names(order(QStringLiteral(" A1 "))).first(), "admin");
    // There is one store per shop id: a second look-up gives the same object.
    EXPECT_EQ(&store(QStringLiteral("B2")), &store(QStringLiteral("B2")));
}

TEST_F(TillMenuOrderTest, SaveStartedBeforeTheLoadEndsWins) {
    stored(QStringLiteral("S"), {"thaiHelp"});
    TillMenuOrderStore& s = store(QStringLiteral("S"));
    // The save begins before ready() is awaited, so a newer order has been given by the time the
    // load of thaiHelp is done; the load must not put the older list back.
    auto saving = s.save({TillMenu::calculator});
    fx.run(s.ready());
    fx.run(std::move(saving));
    // Lets leftover work finish, as a late overwrite would otherwise go unseen.
    fx.settle();
    EXPECT_EQ(names(order(QStringLiteral("S"))).first(), "calculator");
    EXPECT_EQ(storedOf(QStringLiteral("S"))->first(), "calculator");
}

TEST_F(TillMenuOrderTest, RefusedWriteFailsAndKeepsTheOrder) {
    fx.run(store(QStringLiteral("S")).save({TillMenu::history}));
    // Refuses writes under this key prefix only after one save has succeeded, so there is a former
    // order to keep.
    prefs().faults().refuseWrites(QStringLiteral("till_menu_order_v1_"));
    try {
        fx.run(store(QStringLiteral("S")).save({TillMenu::drawer}));
        ADD_FAILURE() << "no error";
    } catch (const platform::StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("บันทึกลำดับเมนูไม่สำเร็จ"));
    }
    // Both the state in memory and the stored list must still hold the earlier order after the
    // error.
    EXPECT_EQ(names(order(QStringLiteral("S"))).first(), "history");
    EXPECT_EQ(storedOf(QStringLiteral("S"))->first(), "history");
}

TEST_F(TillMenuOrderTest, PendingEntryIsTakenByNameOnce) {
    cells().set(pendingTillMenuProvider, std::optional<QString>(QStringLiteral("priceTags")));
    EXPECT_EQ(takePendingTillMenu(cells()), TillMenu::priceTags);
    EXPECT_EQ(cells().read(pendingTillMenuProvider), std::nullopt);
    EXPECT_EQ(takePendingTillMenu(cells()), std::nullopt);
    // A name that matches no entry is used up as well: the cell is cleared though the answer is
    // empty, so it cannot linger until the next call.
    cells().set(pendingTillMenuProvider, std::optional<QString>(QStringLiteral("PriceTags")));
    EXPECT_EQ(takePendingTillMenu(cells()), std::nullopt);
    EXPECT_EQ(cells().read(pendingTillMenuProvider), std::nullopt);
}

}  // namespace
}  // namespace korvanta
