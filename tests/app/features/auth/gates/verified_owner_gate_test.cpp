/*
 * Checks the gate that asks for the shop owner's PIN and accepts only a roster confirmed by the
 * server. The first test feeds documents straight to verifiedRosterOwner(), which either returns
 * the one active owner or throws with a reason. The others run the whole gate: it checks the shop
 * id and the caller's owner check, loads the roster from the cloud or a given loader, validates it
 * and opens the PIN sheet. A roster that can't be used ends in a dialog, while a wrong shop or a
 * failed owner check ends silently with no result.
 */
#include <QLabel>

#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/features/auth/staff_pin_gate.h"
#include "app/services/auth/shop_auth_store.h"
#include "gate_test_support.h"
#include "platform/json/json.h"

namespace korvanta {
namespace {

using platform::Json;
using testing::GateTest;

const QString kGateShop = QStringLiteral("0812345678");
const std::string kShopS = "0812345678";

Json row(const char* id, const char* role, bool active = true, const char* pin = "4321") {
    return Json{{"id", id},
                {"storeId", kShopS},
                {"name", std::string("name ") + id},
                {"role", role},
                {"pinHash", ShopAuthStore::hashPassword(QString::fromLatin1(pin)).toStdString()},
                {"permissions", nullptr},
                {"code", ""},
                {"active", active},
                {"createdAt", "2026-01-01T09:00:00.000"}};
}

// Without tombstones the deletedStaffIds field is left out, not written as null.
Json roster(Json rows, std::optional<Json> deleted = std::nullopt) {
    Json doc{{"storeId", kShopS}, {"schema", "staff_v2_hashed_pins"}, {"staff", std::move(rows)}};
    if (deleted) doc["deletedStaffIds"] = *deleted;
    return doc;
}

// Gives the reason a roster was refused, or an empty string when it was accepted. Other exception
// types are not caught and would fail the test.
QString refusalOf(const std::optional<Json>& doc) {
    try {
        verifiedRosterOwner(doc, kGateShop, platform::DateTime::utcOf(2026, 6, 1));
    } catch (const platform::FormatError& e) {
        return e.message();
    }
    return {};
}

TEST(VerifiedRosterOwner, TakesTheOneActiveOwnerAndValidatesEveryRow) {
    // Row order matters to the cases below: index 0 is the cashier, 1 an inactive owner and 2 the
    // active owner. The inactive one must not count as a second owner.
    Json good =
        roster(Json::array({row("c1", "cashier"), row("o0", "owner", false), row("o1", "owner")}),
               Json::array({"gone"}));
    const ShopStaff owner =
        verifiedRosterOwner(good, kGateShop, platform::DateTime::utcOf(2026, 6, 1));
    EXPECT_EQ(owner.id, QStringLiteral("o1"));
    EXPECT_EQ(owner.role, StaffRole::owner);

    // The staff list may arrive as JSON text.
    Json asText = good;
    asText["staff"] = platform::jsonDump(good["staff"]).toStdString();
    EXPECT_EQ(refusalOf(asText), QString());

    // Copies good for each case, so one change does not carry over into the next.
    auto with = [&](auto change) {
        Json doc = good;
        change(doc);
        return doc;
    };
    struct Case {
        const char* what;
        std::optional<Json> doc;
        const char* refusal;
    };
    // Many row cases damage the cashier at index 0, which shows that a bad row refuses the whole
    // roster even when the owner's row is fine. Erasing index 2 or listing o1 as deleted leaves no
    // active owner, and adding o2 makes two; both counts give the same refusal.
    const Case cases[] = {
        {"no document", std::nullopt, "Missing staff roster"},
        {"another store", with([](Json& d) { d["storeId"] = "0898765432"; }),
         "Missing staff roster"},
        {"staff not a list", with([](Json& d) { d["staff"] = Json::object(); }),
         "Invalid staff roster"},
        {"staff text not JSON", with([](Json& d) { d["staff"] = "[{"; }), "Invalid staff roster"},
        {"tombstones not texts", with([](Json& d) { d["deletedStaffIds"] = Json::array({1}); }),
         "Invalid staff tombstones"},
        {"row not a map", with([](Json& d) { d["staff"].push_back("x"); }), "Invalid staff row"},
        {"duplicate id", with([](Json& d) { d["staff"].push_back(row("c1", "admin")); }),
         "Invalid scoped staff row"},
        {"blank id", with([](Json& d) { d["staff"][0]["id"] = "  "; }), "Invalid scoped staff row"},
        {"row of another store", with([](Json& d) { d["staff"][0]["storeId"] = "0898765432"; }),
         "Invalid scoped staff row"},
        {"blank name", with([](Json& d) { d["staff"][0]["name"] = " "; }),
         "Invalid scoped staff row"},
        {"unknown role", with([](Json& d) { d["staff"][0]["role"] = "boss"; }),
         "Invalid scoped staff row"},
        {"active as text", with([](Json& d) { d["staff"][0]["active"] = "true"; }),
         "Invalid scoped staff row"},
        {"no pin hash", with([](Json& d) { d["staff"][0].erase("pinHash"); }),
         "Invalid scoped staff row"},
        {"createdAt not a date", with([](Json& d) { d["staff"][0]["createdAt"] = "yesterday"; }),
         "Invalid scoped staff row"},
        {"unknown permission", with([](Json& d) {
             d["staff"][0]["permissions"] = Json::array({"sell", "fly"});
         }),
         "Invalid staff permissions"},
        {"owner pin empty", with([](Json& d) { d["staff"][2]["pinHash"] = " "; }),
         "Owner PIN unavailable"},
        {"two active owners", with([](Json& d) { d["staff"].push_back(row("o2", "owner")); }),
         "Unambiguous active owner required"},
        {"only owner deleted", with([](Json& d) { d["deletedStaffIds"] = Json::array({"o1"}); }),
         "Unambiguous active owner required"},
        {"no owner", with([](Json& d) { d["staff"].erase(2); }),
         "Unambiguous active owner required"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusalOf(c.doc), QString(c.refusal)) << c.what;
    // Known permission names pass.
    EXPECT_EQ(refusalOf(with([](Json& d) {
                  d["staff"][0]["permissions"] = Json::array({"sell", "customerDisplay"});
              })),
              QString());
}

class VerifiedOwnerGateTest : public GateTest {
protected:
    // The cloud needs the engine, which the base SetUp has to build first.
    void SetUp() override {
        GateTest::SetUp();
        withCloud();
    }
    // Does not wait for a window, since some gates end without one. An empty loader makes the gate
    // read the roster from the cloud; the owner check reads sameOwner anew each time, so tests can
    // flip it midway.
    std::shared_ptr<testing::Outcome<std::optional<ShopStaff>>> open(
        VerifiedOwnerRosterLoader loader = {}, QString storeId = kGateShop) {
        return start(showVerifiedOwnerPinGate([this] { return sameOwner; }, home, std::move(loader),
                                              storeId));
    }
    // The "cannot confirm" dialog came, and closing it ends the gate with none.
    void expectUnconfirmed(const std::shared_ptr<testing::Outcome<std::optional<ShopStaff>>>& out) {
        QDialog* d = waitDialog();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->objectName(), QStringLiteral("verified_owner_unavailable"));
        EXPECT_EQ(child<QLabel>(d, "verified_owner_unavailable_title")->text(),
                  QStringLiteral("ยังยืนยัน PIN เจ้าของร้านไม่ได้"));
        press(d, "verified_owner_unavailable_close");
        EXPECT_EQ(finish(out), std::nullopt);
    }
    bool sameOwner = true;
};

TEST_F(VerifiedOwnerGateTest, AcceptsOnlyTheServerOwnersPin) {
    putCloud(QStringLiteral("shopStaff/") + kGateShop,
             roster(Json::array({row("c1", "cashier", true, "1111"), row("o1", "owner")})));
    auto out = open({}, QStringLiteral("66812345678"));
    auto* sheet = waitDialog<VerifiedOwnerPinSheet>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(child<QLabel>(sheet, "verified_owner_name")->text(), QStringLiteral("name o1"));
    // 1111 is the cashier's real PIN, so a match with another active member is not enough; 432 and
    // 43210 are one digit off in length.
    for (const char* pin : {"1111", "432", "43210"}) {
        type(sheet, "verified_owner_pin", pin);
        press(sheet, "verified_owner_pin_confirm");
        runUntil([&] { return !sheet->checking(); });
        EXPECT_EQ(sheet->errorText(), QStringLiteral("PIN เจ้าของร้านไม่ถูกต้อง")) << pin;
    }
    type(sheet, "verified_owner_pin", "4321");
    enter(sheet, "verified_owner_pin");
    const std::optional<ShopStaff> owner = finish(out);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->id, QStringLiteral("o1"));
}

TEST_F(VerifiedOwnerGateTest, NeverTrustsAnUnconfirmedOrLocalRoster) {
    const QString path = QStringLiteral("shopStaff/") + kGateShop;
    putCloud(path, roster(Json::array({row("o1", "owner")})));
    // The roster this device holds but the server has not confirmed.
    db->injectHang(path, platform::CloudOp::Set);
    // The hang set above keeps this write from being confirmed: the device holds o9 while the
    // server still has o1. Both rosters would pass validation, so the refusal comes from the
    // unconfirmed write.
    platform::detach(db->doc(path).set(roster(Json::array({row("o9", "owner")}))),
                     QStringLiteral("local write"));
    expectUnconfirmed(open());
    db->clearFaults();
    runFor(50);

    db->setOffline(true);
    expectUnconfirmed(open());
    db->setOffline(false);

    // A device-only shop has no cloud roster to trust.
    const QString local = QStringLiteral("0861234567");
    // Marks the shop as device-only before the gate opens; engine.run waits until that is done.
    engine.run(engine.ctx->get<LocalShopCloudScope>().installForNewAccount(local));
    expectUnconfirmed(open({}, local));
}

TEST_F(VerifiedOwnerGateTest, ARosterThatBreaksARuleOrNeverComesEndsInTheDialog) {
    // A loader's roster goes through the same validation as the cloud's; two active owners break
    // the rule of one.
    auto out = open([](QString) -> QCoro::Task<std::optional<Json>> {
        co_return roster(Json::array({row("o1", "owner"), row("o2", "owner")}));
    });
    expectUnconfirmed(out);

    // The loader never answers: 8 s later the dialog shows.
    platform::Completer<std::optional<Json>> never;
    // The coroutine waits on its own copy, as the capture is const in this lambda and the copy
    // stays alive in the coroutine frame.
    out = open([never](QString) -> QCoro::Task<std::optional<Json>> {
        auto copy = never;
        co_return co_await copy.future();
    });
    // At 7.9 s the gate is still waiting with no window open; expectUnconfirmed() then runs past
    // the 8 s limit.
    runFor(7900);
    EXPECT_FALSE(out->done);
    EXPECT_EQ(nav->routes().size(), 1);
    expectUnconfirmed(out);
    // The roster given up on arrives at last; its abandoned load just ends.
    never.complete(roster(Json::array({row("o1", "owner")})));
    // A late roster must not open the PIN sheet: the gate has already answered none.
    runFor(10);
    EXPECT_EQ(nav->routes().size(), 1);
}

TEST_F(VerifiedOwnerGateTest, StopsWithoutADialogWhenTheStoreOrTheOwnerIsNotRight) {
    // A number that is not a mobile id, the demo shop and an empty id end the gate without leaving
    // a window open.
    for (const QString& id : {QStringLiteral("0212345678"), DemoShop::storeId(), QString()}) {
        EXPECT_EQ(finish(open({}, id)), std::nullopt) << id.toStdString();
        EXPECT_EQ(nav->routes().size(), 1);
    }
    sameOwner = false;
    EXPECT_EQ(finish(open()), std::nullopt);

    // The owner check turns false while the sheet is open: no dialog, then none.
    sameOwner = true;
    putCloud(QStringLiteral("shopStaff/") + kGateShop, roster(Json::array({row("o1", "owner")})));
    auto out = open();
    auto* sheet = waitDialog<VerifiedOwnerPinSheet>();
    ASSERT_NE(sheet, nullptr);
    // The PIN typed next is correct, so the none below comes from asking the owner check again
    // after the sheet was confirmed.
    sameOwner = false;
    type(sheet, "verified_owner_pin", "4321");
    press(sheet, "verified_owner_pin_confirm");
    EXPECT_EQ(finish(out), std::nullopt);
    EXPECT_EQ(nav->routes().size(), 1);

    // While failing with the check false, no dialog shows.
    out = open([this](QString) -> QCoro::Task<std::optional<Json>> {
        sameOwner = false;
        co_return std::nullopt;
    });
    sameOwner = true;
    EXPECT_EQ(finish(out), std::nullopt);
    EXPECT_EQ(nav->routes().size(), 1);
}

}  // namespace
}  // namespace korvanta
