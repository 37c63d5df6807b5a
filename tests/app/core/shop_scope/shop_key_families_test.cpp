/*
 * Runs each entry of shopKeyFamilies() through three users of that table: the account deletion
 * plan, the registration preflight and the demo clean-up. sampleOf builds a stored key and value
 * for a family, and planFor, preflight and demoClean hand that one pair to a user and return its
 * answer. The loops pick up a family added to the table by themselves, but a new kind needs its
 * own case in sampleOf. The last test checks how a shop id is cut out of a key.
 */
#include "app/core/shop_scope/shop_key_families.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "app/core/shop_scope/account_deletion_scope.h"
#include "app/core/shop_scope/demo_cache_cleanup.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/services/auth/shop_registration_preflight.h"
#include "platform/json/json.h"
#include "support/engine_fixture.h"

using namespace korvanta;
using platform::Json;

namespace {

const QString A = QStringLiteral("0812345678");  // the shop under test
const QString B = QStringLiteral("0898765432");
const QString C = QStringLiteral("0861111111");
// A demo shop's id ends in its day, so each day is a shop of its own. demoClean passes kToday as
// the current one, which makes kYesterday expired.
const QString kToday = DemoShop::storeId() + QStringLiteral("20261214");
const QString kYesterday = DemoShop::storeId() + QStringLiteral("20261213");

struct Sample {
    QString key;
    QString value;
};

// A key and value of the family that belong to `owner`; wherever the family
// shares its value with other shops, `other` is in it as well.
Sample sampleOf(const ShopKeyFamily& f, const QString& owner, const QString& other) {
    const QString key = QLatin1String(f.key);
    const std::string o = owner.toStdString();
    const std::string x = other.toStdString();
    switch (f.kind) {
        // In the two prefix kinds the id is part of the key and the value names no shop, so
        // `other` goes unused.
        case ShopKeyKind::PrefixId:
            return {key + owner, QStringLiteral("{}")};
        case ShopKeyKind::PrefixIdThen:
            return {key + owner + QLatin1String(f.separator) + QStringLiteral("1"),
                    QStringLiteral("{}")};
        case ShopKeyKind::RowList:
            // The owner is named by storeId and the other shop by shopId, so the two rows differ
            // in field as well as in id.
            return {key, platform::jsonDump(Json::array(
                             {Json{{"storeId", o}, {"n", 1}}, Json{{"shopId", x}, {"n", 2}}}))};
        case ShopKeyKind::ShopRowList:
            return {key, platform::jsonDump(Json::array({Json{{"id", o}}, Json{{"id", x}}}))};
        case ShopKeyKind::Record:
            // For a prefix family the key needs some ending; "x" is no shop id, so the owner can
            // be told from the value alone.
            return {f.isPrefix ? key + QStringLiteral("x") : key,
                    platform::jsonDump(Json{{"storeId", o}})};
        case ShopKeyKind::ShopIdText:
            return {key, owner};
        case ShopKeyKind::ShopMap:
            return {key, platform::jsonDump(Json{{o, Json::array({1})}, {x, Json::array({2})}})};
        case ShopKeyKind::StaffPendingMap:
            // A shop id sits in three places here: as a map key, as a list element and as a map
            // value. A rewrite that missed one would leave the owner's id in the text and fail the
            // check on it.
            return {key, platform::jsonDump(Json{{"dirtyByStore", Json{{o, Json::array({"a"})},
                                                                       {x, Json::array({"b"})}}},
                                                 {"knownStores", Json::array({o, x})},
                                                 {"deleted", Json{{"s1", o}, {"s2", x}}}})};
        case ShopKeyKind::DamagedText:
            // The text breaks off right after `other`, so it does not parse as JSON: the first row
            // is whole, the second is cut.
            return {key + QStringLiteral("1765000000000"),
                    QStringLiteral("[{\"storeId\":\"") + owner +
                        QStringLiteral("\",\"n\":1},{\"sh") + other};
    }
    // Reached only by a kind with no case above; it yields an empty key and value.
    return {};
}

std::string nameOf(const Sample& s) { return s.key.toStdString(); }

// The plan is for deleting A, whoever owns the sample, so a sample of B and C must give an empty
// plan.
CleanupPlan planFor(const Sample& s) {
    return AccountDeletionLocalCleanup::plan({{s.key, s.value}}, {A}, QStringLiteral("t"));
}

const char* preflight(const QString& id, const Sample& s) {
    // The durable keys are all reported as absent, so a refusal can come from the sample alone.
    QMap<QString, std::optional<QString>> durable;
    for (const QString& k : LocalRegistrationPreflight::durableKeysFor(id))
        durable.insert(k, std::nullopt);
    try {
        LocalRegistrationPreflight::assertEmpty(durable, id, {{s.key, s.value}});
        return "clean";
    } catch (const LocalRegistrationPreflightException& e) {
        // The message tells the two refusals apart. A third one becomes "other", which no test
        // expects, so it fails the comparison instead of passing as one of them.
        if (e.message() == LocalRegistrationPreflight::collisionMessage()) return "collision";
        if (e.message() == LocalRegistrationPreflight::unreadableMessage()) return "unreadable";
        return "other";
    }
}

// The demo clean-up on a device holding the sample (and the family's
// companion key): the text left under `key` afterwards, if any.
struct DemoRun {
    std::optional<QString> value;
    bool companionKept = false;
};
DemoRun demoClean(const ShopKeyFamily& f, const Sample& s) {
    korvanta::testing::EngineFixture fx;
    const QString companion = f.companion ? QLatin1String(f.companion) : QString();
    // The companion is stored before the clean-up runs, since its removal can only be seen if it
    // was there.
    if (f.companion) fx.run(fx.prefs->setString(companion, QStringLiteral("{}")));
    fx.run(fx.prefs->setString(s.key, s.value));
    fx.run(removeExpiredDemoCache(*fx.ctx, kToday));
    // A family without a companion reports companionKept as false, so the caller can expect false
    // for each family.
    return {fx.prefs->getString(s.key), f.companion && fx.prefs->containsKey(companion)};
}

}  // namespace

TEST(ShopKeyFamilies, EveryFamilyIsKnownToAllThreeUsers) {
    for (const ShopKeyFamily& f : shopKeyFamilies()) {
        const Sample own = sampleOf(f, A, B);
        SCOPED_TRACE(nameOf(own));

        // The deletion plan removes the key or rewrites it without A.
        const CleanupPlan plan = planFor(own);
        const auto entry = std::find_if(plan.begin(), plan.end(),
                                        [&](const CleanupEntry& e) { return e.first == own.key; });
        EXPECT_NE(entry, plan.end());
        // An entry without a value removes the key, and then there is no text to look at. A
        // rewrite has to drop A and still hold B.
        if (entry != plan.end() && entry->second) {
            EXPECT_FALSE(entry->second->contains(A)) << entry->second->toStdString();
            EXPECT_TRUE(entry->second->contains(B)) << entry->second->toStdString();
        }
        if (f.companion)
            EXPECT_TRUE(std::any_of(plan.begin(), plan.end(), [&](const CleanupEntry& e) {
                return e.first == QLatin1String(f.companion) && !e.second;
            }));
        if (f.kind != ShopKeyKind::ShopIdText)
            EXPECT_TRUE(AccountDeletionLocalCleanup::storeScopes(own.key, own.value).contains(A));
        // Neither shop in this sample is A, so deleting A must not touch it.
        EXPECT_TRUE(planFor(sampleOf(f, B, C)).isEmpty());

        EXPECT_STREQ(preflight(A, own), "collision");
        EXPECT_STREQ(preflight(A, sampleOf(f, B, C)), "clean");

        // The demo clean-up drops the expired day and keeps the current one.
        const Sample expired = sampleOf(f, kYesterday, kToday);
        const DemoRun run = demoClean(f, expired);
        if (run.value) {
            EXPECT_FALSE(run.value->contains(kYesterday)) << run.value->toStdString();
            EXPECT_TRUE(run.value->contains(kToday)) << run.value->toStdString();
        }
        EXPECT_FALSE(run.companionKept);
        // The current demo day shares the value with an ordinary shop here, and the text has to
        // come back unchanged, not merely still holding the id.
        const Sample live = sampleOf(f, kToday, A);
        EXPECT_EQ(demoClean(f, live).value, live.value);
    }
}

TEST(ShopKeyFamilies, ValuesThatCannotBeReadAreRefusedOrLeftAlone) {
    for (const ShopKeyFamily& f : shopKeyFamilies()) {
        // A family whose values are not JSON has nothing to fail on when "[not json" is read.
        if (!f.holdsJson()) continue;
        const Sample bad{sampleOf(f, A, B).key, QStringLiteral("[not json")};
        SCOPED_TRACE(nameOf(bad));
        try {
            planFor(bad);
            // Without this line a plan that accepted the bad value would pass the test unnoticed.
            ADD_FAILURE() << "the plan read it";
        } catch (const AccountDeletionException& e) {
            EXPECT_EQ(e.code(), QStringLiteral("local_cleanup_data_unreadable"));
        }
        EXPECT_STREQ(preflight(A, bad), "unreadable");
        // Unlike the other two users, the demo clean-up does not refuse: it finishes and keeps the
        // value as it was.
        EXPECT_EQ(demoClean(f, bad).value, bad.value);
    }
}

TEST(ShopKeyFamilies, IdInKey) {
    // Both kind and key are compared, because the product patches prefix is in the table under two
    // kinds.
    const auto family = [](ShopKeyKind kind, const char* key) -> const ShopKeyFamily& {
        for (const ShopKeyFamily& f : shopKeyFamilies())
            if (f.kind == kind && qstrcmp(f.key, key) == 0) return f;
        // A family gone from the table ends the test with its key in the error.
        throw std::logic_error(key);
    };
    const ShopKeyFamily& patches = family(ShopKeyKind::PrefixId, "korvanta_product_patches_v1_");
    const ShopKeyFamily& deleted =
        family(ShopKeyKind::PrefixIdThen, "korvanta_product_patches_v1_");
    const ShopKeyFamily& seq = family(ShopKeyKind::PrefixIdThen, "korvanta_receipt_seq_v1_");
    // With PrefixId everything after the prefix is the id, so "0812345678_deleted_p" is taken
    // whole. With PrefixIdThen the id ends at the family's separator: the same key gives
    // 0812345678, and a key with no separator or with nothing before it gives none.
    const struct {
        const ShopKeyFamily& family;
        QString key;
        std::optional<QString> id;
    } cases[] = {
        {patches, QStringLiteral("korvanta_product_patches_v1_") + A, A},
        {patches, QStringLiteral("korvanta_product_patches_v1_") + A + "_deleted_p",
         A + "_deleted_p"},
        {deleted, QStringLiteral("korvanta_product_patches_v1_") + A + "_deleted_p", A},
        {deleted, QStringLiteral("korvanta_product_patches_v1_") + A, std::nullopt},
        {seq, QStringLiteral("korvanta_receipt_seq_v1_") + A + "_261214_01", A},
        {seq, QStringLiteral("korvanta_receipt_seq_v1__261214_01"), std::nullopt},
        {seq, QStringLiteral("tavrino_receipt_seq_v1_") + A + "_1", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto id = c.family.shopIdOf(c.key);
        EXPECT_EQ(id ? std::optional<QString>(id->toString()) : std::nullopt, c.id)
            << c.key.toStdString();
    }
    // shopIdOf finds no id under the tavrino_ prefix, as the last case shows; currentShopKeyForm
    // swaps that prefix for korvanta_ and keeps the rest of the key.
    EXPECT_EQ(currentShopKeyForm(QStringLiteral("tavrino_receipt_seq_v1_1")),
              QStringLiteral("korvanta_receipt_seq_v1_1"));
}
