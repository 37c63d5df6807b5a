/*
 * Checks how server replies and the device's own saved record about an account deletion are read.
 * Helpers build valid JSON samples, tables of small edits turn a fresh sample into a faulty or
 * still tolerated one, and codeOf reduces the outcome of a parse to a text that can be compared.
 * Receipts and local records can also fail with a manifest code, when their store list or
 * retention entries break the rules that manifests follow. The last test feeds stray forms of
 * valid texts to the different text checks.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/core/shop_scope/account_deletion_scope.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/services/support/account_deletion_records.h"
#include "app/services/support/owner_account_deletion_service.h"
#include "platform/functions/callable_functions.h"
#include "platform/json/json.h"
#include "support/whole_text.h"

using namespace korvanta;
using platform::Json;

namespace {

// Four well-formed 64-character values that all differ, so a parser that mixes up two hex fields
// fails a comparison.
const std::string kHexA(64, 'a');
const std::string kHexB(64, 'b');
const std::string kHexC(64, 'c');
const std::string kOp(64, '1');

// Keys in extra are added to the base or replace its own. The base states no period, and an entry
// with an empty extra is refused, so a usable entry has to bring one.
Json retention(Json extra) {
    Json e = {{"family", "sales"}, {"reason", "ภาษี"}};
    e.update(extra);
    return e;
}

// The valid starting point of the manifest cases. storeIds must ascend, while stores runs the
// other way round to show that its order is free. One store has no name because the name is
// optional, and canDelete may be true because blockers is empty.
Json manifestReply() {
    return Json{
        {"version", 2},
        {"accountScope", "firebase_identity_and_all_owned_shops"},
        {"manifestId", kHexA},
        {"manifestDigest", kHexB},
        {"expiresAtMs", 1800000000000LL},
        {"storeIds", {"0812345678", "0898765432"}},
        {"stores", {{{"storeId", "0898765432"}, {"name", "ร้านบี"}}, {{"storeId", "0812345678"}}}},
        {"requiresAppleRevocation", false},
        {"linkedProviders", {"google.com"}},
        {"blockers", Json::array()},
        {"retentionSummary", {retention({{"retentionDays", 3650}})}},
        {"canDelete", true}};
}

// A consistent pending receipt: still cancellable, account not deleted. Phase, waiting reason and
// retention are left out because the parser accepts a receipt without them.
Json receiptReply() {
    return Json{{"requestId", kHexC}, {"operationId", kOp},      {"status", "pending"},
                {"canCancel", true},  {"accountDeleted", false}, {"storeScopeDigest", kHexA}};
}

// Gives the code of an AccountDeletionException, or "accepted" when f returns normally. Other
// exception types are not caught and fail the test, which keeps a stray JSON error from passing as
// a proper refusal.
QString codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const AccountDeletionException& e) {
        return e.code();
    }
    return QStringLiteral("accepted");
}

// A table row: change edits a fresh valid sample, and code is what codeOf must then return, with
// "accepted" marking an edit the parser has to tolerate.
struct Mutation {
    const char* what;
    std::function<void(Json&)> change;
    const char* code;
};

}  // namespace

TEST(DeletionManifest, ParsesEveryField) {
    const auto m = AccountDeletionManifest::parse(manifestReply());
    EXPECT_EQ(m.manifestId, QString::fromStdString(kHexA));
    EXPECT_EQ(m.manifestDigest, QString::fromStdString(kHexB));
    EXPECT_EQ(m.expiresAt.millis(), 1800000000000LL);
    EXPECT_FALSE(m.expiresAt.isUtc());
    EXPECT_EQ(m.confirmedStoreIds, (QStringList{"0812345678", "0898765432"}));
    EXPECT_EQ(m.storeNames.value("0898765432"), QStringLiteral("ร้านบี"));
    // A store without a name still needs its key in the map. value() alone cannot show that, as it
    // returns the same empty text for a missing key.
    EXPECT_TRUE(m.storeNames.contains("0812345678"));
    EXPECT_EQ(m.storeNames.value("0812345678"), QString());
    EXPECT_TRUE(m.canDelete);
    EXPECT_EQ(m.retention, QStringList{QStringLiteral("ภาษี · เก็บ 3650 วันหลังดำเนินการ")});
}

TEST(DeletionManifest, RefusesEveryDeviation) {
    // Replaces both lists together, so that ids and store entries still match and the id list
    // itself is judged. ids is captured by value because the returned function runs after
    // setStores has ended.
    const auto setStores = [](Json ids) {
        return [ids](Json& j) {
            j["storeIds"] = ids;
            j["stores"] = Json::array();
            for (const auto& id : ids)
                if (id.is_string()) j["stores"].push_back({{"storeId", id}});
        };
    };
    // The ids run from 0810000000 to 0810000100, ascending and without repeats, which leaves their
    // number, 101, as the reason for refusal.
    Json many = Json::array();
    for (int i = 0; i < 101; ++i)
        many.push_back(QStringLiteral("08%1").arg(10000000 + i).toStdString());
    // Some rows sit right next to a limit. 1.8e12 equals the sample's expiry but is a
    // floating-point value, and is refused for its type. The name limit counts characters, not
    // bytes: 160 Thai letters take 480 bytes in UTF-8 and pass, 161 letters do not. An empty store
    // list is valid, so an owner without shops still gets a manifest.
    const std::vector<Mutation> cases = {
        {"not a map", [](Json& j) { j = Json::array(); }, "invalid_server_manifest"},
        {"version 1", [](Json& j) { j["version"] = 1; }, "invalid_server_manifest"},
        {"other scope", [](Json& j) { j["accountScope"] = "shops"; }, "invalid_server_manifest"},
        {"upper-case id", [](Json& j) { j["manifestId"] = std::string(64, 'A'); },
         "invalid_server_manifest"},
        {"short digest", [](Json& j) { j["manifestDigest"] = std::string(63, 'a'); },
         "invalid_server_manifest"},
        {"double expiry", [](Json& j) { j["expiresAtMs"] = 1.8e12; }, "invalid_server_manifest"},
        {"text flag", [](Json& j) { j["canDelete"] = "true"; }, "invalid_server_manifest"},
        {"unsorted", setStores({"0898765432", "0812345678"}), "invalid_server_manifest"},
        {"repeated", setStores({"0812345678", "0812345678"}), "invalid_server_manifest"},
        {"demo id", setStores({"0812345678", DemoShop::storeId().toStdString()}),
         "invalid_server_manifest"},
        {"bad id", setStores({"0512345678"}), "invalid_server_manifest"},
        {"101 ids", setStores(many), "invalid_server_manifest"},
        {"store not listed",
         [](Json& j) {
             j["stores"].push_back({{"storeId", "0876543210"}});
         },
         "invalid_server_manifest"},
        {"store twice",
         [](Json& j) {
             j["stores"].push_back({{"storeId", "0812345678"}});
         },
         "invalid_server_manifest"},
        {"store missing", [](Json& j) { j["stores"].erase(1); }, "invalid_server_manifest"},
        {"name 161", [](Json& j) { j["stores"][0]["name"] = QString(161, u'ก').toStdString(); },
         "invalid_server_manifest"},
        {"name number", [](Json& j) { j["stores"][0]["name"] = 5; }, "invalid_server_manifest"},
        {"other provider", [](Json& j) { j["linkedProviders"] = {"password"}; },
         "invalid_server_manifest"},
        {"no providers", [](Json& j) { j.erase("linkedProviders"); }, "invalid_server_manifest"},
        {"blocker 501",
         [](Json& j) {
             j["blockers"] = {std::string(501, 'x')};
             // Blockers together with canDelete true are refused anyway, so the flag is turned off
             // to leave the 501-character text as the fault.
             j["canDelete"] = false;
         },
         "invalid_server_manifest"},
        {"deletable with blockers", [](Json& j) { j["blockers"] = {"x"}; },
         "invalid_server_manifest"},
        {"retention days 0",
         [](Json& j) {
             j["retentionSummary"] = {retention({{"retentionDays", 0}})};
         },
         "invalid_server_manifest"},
        {"retention days 3651",
         [](Json& j) {
             j["retentionSummary"] = {retention({{"retentionDays", 3651}})};
         },
         "invalid_server_manifest"},
        {"retention empty reason",
         [](Json& j) {
             j["retentionSummary"] = {Json{{"family", "x"}, {"reason", ""}, {"retentionDays", 1}}};
         },
         "invalid_server_manifest"},
        {"retention missing", [](Json& j) { j.erase("retentionSummary"); },
         "invalid_server_manifest"},
        {"name 160", [](Json& j) { j["stores"][0]["name"] = QString(160, u'ก').toStdString(); },
         "accepted"},
        {"name null", [](Json& j) { j["stores"][0]["name"] = nullptr; }, "accepted"},
        {"blocked, not deletable",
         [](Json& j) {
             j["blockers"] = {"x"};
             j["canDelete"] = false;
         },
         "accepted"},
        {"no shops", setStores(Json::array()), "accepted"},
    };
    for (const auto& c : cases) {
        Json j = manifestReply();
        c.change(j);
        EXPECT_EQ(codeOf([&] { AccountDeletionManifest::parse(j); }), QLatin1String(c.code))
            << c.what;
    }
}

TEST(DeletionManifest, RetentionLinesFollowTheFirstRuleThatHolds) {
    // 2026-01-05 10:00 in Bangkok; the day is the device's, not zero-filled.
    const qint64 ms = platform::DateTime::local(2026, 1, 5, 10, 0).millis();
    // The first entry has both a date and 7 days, and the date wins. The second has text where the
    // date should be, which is passed over without an error, so the 7 days apply. The third has 0
    // days, outside the range, and ends at the permanent marker; without that flag 0 days is
    // refused.
    const Json list = {retention({{"expiresAtMs", ms}, {"retentionDays", 7}}),
                       retention({{"expiresAtMs", "soon"}, {"retentionDays", 7}}),
                       retention({{"retentionDays", 0}, {"permanentMinimalSuppression", true}})};
    EXPECT_EQ(parseRetentionSummary(list),
              (QStringList{QStringLiteral("ภาษี · เก็บถึง 5/1/2026"),
                           QStringLiteral("ภาษี · เก็บ 7 วันหลังดำเนินการ"),
                           QStringLiteral("ภาษี · เก็บเฉพาะเครื่องหมายป้องกันข้อมูลกลับมาโดยไม่มีกำหนด")}));
    Json tooMany = Json::array();
    for (int i = 0; i < 51; ++i) tooMany.push_back(retention({{"retentionDays", 1}}));
    EXPECT_EQ(codeOf([&] { parseRetentionSummary(tooMany); }),
              QStringLiteral("invalid_server_manifest"));
}

TEST(DeletionReceipt, ParsesAndRefusesDeviations) {
    Json waiting = receiptReply();
    waiting["status"] = "processing";
    waiting["canCancel"] = false;
    waiting["waitingReason"] = "custom_token_quiescence";
    waiting["waitUntilMs"] = 1800000000000LL;
    waiting["phase"] = "closing_sessions";
    const auto r = AccountDeletionReceipt::parse(waiting, QString::fromStdString(kOp));
    EXPECT_EQ(r.status, AccountDeletionStatus::processing);
    EXPECT_EQ(r.waitingReason, QStringLiteral("custom_token_quiescence"));
    ASSERT_TRUE(r.waitUntil);
    EXPECT_EQ(r.waitUntil->millis(), 1800000000000LL);
    // A receipt may lack retentionSummary and then yields an empty list, whereas a manifest
    // without it is refused.
    EXPECT_TRUE(r.retention.isEmpty());
    EXPECT_FALSE(r.isTerminal());

    // Status and flags are checked against each other. The first row changes just the status and
    // leaves canCancel true, which processing does not allow but blocked_policy does. An unknown
    // waiting reason is tolerated, an unknown status is not. A retention entry without a period
    // reports the manifest code, so callers meet both codes.
    const std::vector<Mutation> cases = {
        {"processing cancellable", [](Json& j) { j["status"] = "processing"; },
         "invalid_server_receipt"},
        {"completed not deleted",
         [](Json& j) {
             j["status"] = "completed";
             j["canCancel"] = false;
         },
         "invalid_server_receipt"},
        {"deleted while pending", [](Json& j) { j["accountDeleted"] = true; },
         "invalid_server_receipt"},
        {"other operation", [](Json& j) { j["operationId"] = kHexA; }, "invalid_server_receipt"},
        {"unknown status", [](Json& j) { j["status"] = "done"; }, "invalid_server_receipt"},
        {"bad digest", [](Json& j) { j["storeScopeDigest"] = "x"; }, "invalid_server_receipt"},
        {"bad phase", [](Json& j) { j["phase"] = "Phase-1"; }, "invalid_server_receipt"},
        {"missing flag", [](Json& j) { j.erase("canCancel"); }, "invalid_server_receipt"},
        {"bad retention", [](Json& j) { j["retentionSummary"] = {retention(Json::object())}; },
         "invalid_server_manifest"},
        {"other waiting reason", [](Json& j) { j["waitingReason"] = "other"; }, "accepted"},
        {"policy cancellable", [](Json& j) { j["status"] = "blocked_policy"; }, "accepted"},
    };
    for (const auto& c : cases) {
        Json j = receiptReply();
        c.change(j);
        EXPECT_EQ(codeOf([&] { AccountDeletionReceipt::parse(j, QString::fromStdString(kOp)); }),
                  QLatin1String(c.code))
            << c.what;
    }
    // The third argument is the request id the caller expects. The sample carries kHexC, so asking
    // for kHexA fails although the operation id matches.
    EXPECT_EQ(codeOf([&] {
                  AccountDeletionReceipt::parse(receiptReply(), QString::fromStdString(kOp),
                                                QString::fromStdString(kHexA));
              }),
              QStringLiteral("invalid_server_receipt"));
}

TEST(DeletionLocalReceipt, StoredFormAndStrictReading) {
    AccountDeletionLocalReceipt r;
    r.operationId = QString::fromStdString(kOp);
    r.receiptSecret = QString::fromStdString(kHexB);
    r.uid = QStringLiteral("owner-1");
    r.storeIds = {"0812345678"};
    r.requiresAppleRevocation = true;
    r.providerRevocation = ProviderRevocation::notConfirmed;
    const QString text = r.toText();
    // Compares the exact text, so key order and version are part of the stored form. An unset
    // request id is written as null and not left out, because reading refuses a record without the
    // key.
    EXPECT_EQ(text,
              QStringLiteral(
                  R"({"version":2,"operationId":"%1","receiptSecret":"%2","uid":"owner-1",)"
                  R"("storeIds":["0812345678"],"requestId":null,"requiresAppleRevocation":true,)"
                  R"("localCleaned":false,"providerRevocation":"not_confirmed"})")
                  .arg(QString::fromStdString(kOp), QString::fromStdString(kHexB)));
    EXPECT_EQ(AccountDeletionLocalReceipt::parse(text), r);
    const auto withRequest = r.copyWith(QString::fromStdString(kHexC), true);
    EXPECT_EQ(AccountDeletionLocalReceipt::parse(withRequest.toText()), withRequest);
    EXPECT_EQ(withRequest.providerRevocation, ProviderRevocation::notConfirmed);

    // Reading converts nothing: 0 is not taken for false, and a secret of 63 characters is
    // refused. A badly ordered store list reports the manifest code even from a local record.
    const std::vector<Mutation> cases = {
        {"version 1", [](Json& j) { j["version"] = 1; }, "invalid_local_receipt"},
        {"empty uid", [](Json& j) { j["uid"] = ""; }, "invalid_local_receipt"},
        {"request id text", [](Json& j) { j["requestId"] = "abc"; }, "invalid_local_receipt"},
        {"request id missing", [](Json& j) { j.erase("requestId"); }, "invalid_local_receipt"},
        {"flag as number", [](Json& j) { j["localCleaned"] = 0; }, "invalid_local_receipt"},
        {"unknown revocation", [](Json& j) { j["providerRevocation"] = "revoked"; },
         "invalid_local_receipt"},
        {"bad secret", [](Json& j) { j["receiptSecret"] = kHexA.substr(1); },
         "invalid_local_receipt"},
        {"unsorted stores",
         [](Json& j) {
             j["storeIds"] = {"0898765432", "0812345678"};
         },
         "invalid_server_manifest"},
    };
    for (const auto& c : cases) {
        Json j = platform::jsonParse(text);
        c.change(j);
        EXPECT_EQ(codeOf([&] { AccountDeletionLocalReceipt::fromJson(j); }), QLatin1String(c.code))
            << c.what;
    }
    // Broken JSON must surface as the typed exception too; a raw parser error would pass through
    // codeOf and fail the test.
    EXPECT_EQ(codeOf([] { AccountDeletionLocalReceipt::parse(QStringLiteral("{not json")); }),
              QStringLiteral("invalid_local_receipt"));
}

// Fixes the digest to a known value. The fake cloud in the service tests computes its digest with
// this same function, so a changed order, quoting or spacing of the hashed list could go unnoticed
// there.
TEST(DeletionScopeDigest, IsTheHashOfTheCompactList) {
    EXPECT_EQ(accountDeletionStoreScopeDigest(QStringList{"0812345678", "0898765432"}),
              QStringLiteral("cd70279ab2c6359229442f9a24b9d3bf4eb6056bacca01b00f762bab37691dc4"));
}

TEST(DeletionInputs, EveryCheckReadsTheWholeText) {
    const auto accepted = [](const std::function<void()>& f) {
        return codeOf(f) == QLatin1String("accepted");
    };
    // For a badly formed reason reasonOf does not throw but answers with a general code. Getting
    // the same text back is therefore the sign that it was accepted.
    const auto reasonKept = [](const QString& reason) {
        const auto error = std::make_exception_ptr(platform::CallableError(
            QStringLiteral("failed-precondition"), {}, Json{{"reason", reason.toStdString()}}));
        return AccountDeletionService::reasonOf(error) == reason;
    };
    struct Family {
        const char* what;
        QString valid;
        std::function<bool(const QString&)> accepts;
    };
    const std::vector<Family> families = {
        {"store id", QStringLiteral("0812345678"), &AccountDeletionLocalCleanup::isValidStoreId},
        {"manifest store list", QStringLiteral("0812345678"),
         [&](const QString& id) {
             return accepted([&] { parseDeletionStoreIds(Json::array({id.toStdString()})); });
         }},
        {"hex", QString::fromStdString(kHexA), &isDeletionHex},
        {"reason code", QStringLiteral("manifest_changed"), reasonKept},
        {"receipt phase", QStringLiteral("closing_sessions"),
         [&](const QString& phase) {
             Json j = receiptReply();
             j["phase"] = phase.toStdString();
             return accepted(
                 [&] { AccountDeletionReceipt::parse(j, QString::fromStdString(kOp)); });
         }},
    };
    for (const Family& f : families) {
        // The valid sample has to pass first, or a check that refuses everything would satisfy the
        // loop below.
        EXPECT_TRUE(f.accepts(f.valid)) << f.what;
        for (const QString& form : korvanta::testing::strayEdgeForms(f.valid))
            EXPECT_FALSE(f.accepts(form)) << f.what << ": " << korvanta::testing::visible(form);
    }
}
