/*
 * Checks how stored preferences are matched to shops and what is planned for them when the account
 * of one shop is deleted. storeScopes() finds the shops that a key and its value belong to; plan()
 * turns a set of entries and the fenced shops into removals and rewritten values. Shop A is fenced
 * and B is not, so each rule is tried on data of both. The calls work on values passed in, and the
 * result is compared as text, without an engine or storage.
 */
#include <gtest/gtest.h>

#include "app/core/shop_scope/account_deletion_scope.h"

using namespace korvanta;

namespace {
const QString A = QStringLiteral("0812345678");  // fenced
const QString B = QStringLiteral("0898765432");  // kept
const QSet<QString> kFenced{A};
// The outer optional tells whether the plan names the key, the inner one holds the new value.
// Outer set with inner empty therefore means removal, and an unset outer means the key is left
// alone.
const std::optional<std::optional<QString>> kRemove{std::optional<QString>()};

// Plans a single entry and returns what the plan says about that key, so entries the plan adds for
// other keys are not seen here.
std::optional<std::optional<QString>> planned(const QString& key,
                                              const platform::PreferenceValue& value) {
    const auto plan =
        AccountDeletionLocalCleanup::plan({{key, value}}, kFenced, QStringLiteral("s"));
    for (const auto& e : plan)
        if (e.first == key) return e.second;
    return std::nullopt;
}
// Gives an empty text when nothing is thrown, which differs from each code expected below. Other
// exceptions pass through.
QString code(const std::function<void()>& f) {
    try {
        f();
    } catch (const AccountDeletionException& e) {
        return e.code();
    }
    return {};
}
}  // namespace

TEST(StoreScopes, KeysAndRows) {
    using C = AccountDeletionLocalCleanup;
    EXPECT_EQ(C::storeScopes(QStringLiteral("korvanta_promotions_v1_") + A, "x"), QSet<QString>{A});
    EXPECT_EQ(C::storeScopes(QStringLiteral("tavrino_promotions_v1_") + A, "x"), QSet<QString>{A});
    // A suffix after the shop id is accepted for this key family, while the image key below with
    // its "_x" belongs to no shop.
    EXPECT_EQ(
        C::storeScopes(QStringLiteral("korvanta_product_patches_v1_") + A + "_deleted_p1", "x"),
        QSet<QString>{A});
    EXPECT_TRUE(
        C::storeScopes(QStringLiteral("korvanta_product_images_v1_") + A + "_x", "x").isEmpty());
    // This counter key needs the date and number after the shop id; with the id alone it has no
    // scope.
    EXPECT_EQ(C::storeScopes(QStringLiteral("korvanta_receipt_seq_v1_") + A + "_20261214_01", "1"),
              QSet<QString>{A});
    EXPECT_TRUE(C::storeScopes(QStringLiteral("korvanta_receipt_seq_v1_") + A, "1").isEmpty());
    // Broken JSON is no error here, because the value of a key without shop data is not taken
    // apart. The sale queue at the end holds shop data, so the same text throws there.
    EXPECT_TRUE(C::storeScopes(QStringLiteral("korvanta_device_setting"), "{bad").isEmpty());
    // Rows may name the shop as storeId or shopId, and the number 3 names none. The +66 form must
    // not appear as a third shop beside A and B.
    const QString rows =
        QStringLiteral(R"([{"storeId":"%1"},{"shopId":"%2"},{"storeId":"+66812345678"},3])")
            .arg(A, B);
    EXPECT_EQ(C::storeScopes(QStringLiteral("korvanta_members_v1"), rows), (QSet<QString>{A, B}));
    EXPECT_EQ(
        C::storeScopes(
            QStringLiteral("korvanta_staff_pending_v1"),
            QStringLiteral(R"({"dirtyByStore":{"%1":1},"knownStores":["%2"],"deleted":{"x":"%1"}})")
                .arg(A, B)),
        (QSet<QString>{A, B}));
    EXPECT_EQ(code([&] {
                  C::storeScopes(QStringLiteral("korvanta_sale_queue_v1"), QStringLiteral("{bad"));
              }),
              QStringLiteral("local_cleanup_data_unreadable"));
}

TEST(CleanupPlan, Rules) {
    // Per-store keys and their legacy form are removed.
    EXPECT_EQ(planned(QStringLiteral("korvanta_promotions_v1_") + A, QStringLiteral("[]")),
              kRemove);
    EXPECT_EQ(planned(QStringLiteral("tavrino_promotions_v1_") + A, QStringLiteral("[]")), kRemove);
    EXPECT_FALSE(
        planned(QStringLiteral("korvanta_promotions_v1_") + B, QStringLiteral("[]")).has_value());
    // The value is a number, not text. The key alone decides, so it is removed without being read.
    EXPECT_EQ(planned(QStringLiteral("korvanta_receipt_seq_v1_") + A + "_20261214_01", qint64(5)),
              kRemove);
    // Shared lists keep the other shops' rows; unchanged lists get no entry.
    const QString rows =
        QStringLiteral(R"([{"storeId":"%1","n":1},{"storeId":"%2","n":2},7])").arg(A, B);
    // A's row goes, B's row and the 7, which names no shop, stay in their order. In the expected
    // text %1 is filled with B.
    EXPECT_EQ(planned(QStringLiteral("korvanta_members_v1"), rows),
              std::optional<QString>(QStringLiteral(R"([{"storeId":"%1","n":2},7])").arg(B)));
    EXPECT_FALSE(planned(QStringLiteral("korvanta_members_v1"),
                         QStringLiteral(R"([{"storeId":"%1"}])").arg(B))
                     .has_value());
    // Here the shop id is the member name, so the member of A is dropped with its value.
    EXPECT_EQ(planned(QStringLiteral("korvanta_member_deletions_v1"),
                      QStringLiteral(R"({"%1":1,"%2":2})").arg(A, B)),
              std::optional<QString>(QStringLiteral(R"({"%1":2})").arg(B)));
    // Emptied parts stay as empty objects and do not vanish, so the document keeps its shape.
    EXPECT_EQ(
        planned(QStringLiteral("korvanta_staff_pending_v1"),
                QStringLiteral(
                    R"({"dirtyByStore":{"%1":1},"knownStores":["%1","%2"],"deleted":{"x":"%1"}})")
                    .arg(A, B)),
        std::optional<QString>(
            QStringLiteral(R"({"dirtyByStore":{},"knownStores":["%1"],"deleted":{}})").arg(B)));
    // The session is one object for one shop, so it is removed whole when it names A and left
    // alone when it names B.
    EXPECT_EQ(planned(QStringLiteral("korvanta_shop_session_v1"),
                      QStringLiteral(R"({"shopId":"%1"})").arg(A)),
              kRemove);
    EXPECT_FALSE(planned(QStringLiteral("korvanta_shop_session_v1"),
                         QStringLiteral(R"({"storeId":"%1"})").arg(B))
                     .has_value());
    // A shared list that cannot be read stops the plan with an error. Skipping it would leave rows
    // of the fenced shop behind unnoticed. The object below fails in the same way, as a list is
    // expected.
    EXPECT_EQ(code([&] { planned(QStringLiteral("korvanta_members_v1"), qint64(5)); }),
              QStringLiteral("local_cleanup_data_unreadable"));
    EXPECT_EQ(code([&] { planned(QStringLiteral("korvanta_members_v1"), QStringLiteral("{}")); }),
              QStringLiteral("local_cleanup_data_unreadable"));
}

TEST(CleanupPlan, DeviceKeysScopeAndReceipt) {
    // The owner entry leads to two removals: itself and the map key, which is not among the input.
    // The receipt names the fenced shop too, yet it must not be in the plan.
    const auto plan =
        AccountDeletionLocalCleanup::plan({{QStringLiteral("korvanta_delivery_map_owner_v1"), A},
                                           {QStringLiteral("korvanta_till_claimed_store_v1"), A},
                                           {QStringLiteral("korvanta_account_deletion_receipt_v2"),
                                            QStringLiteral(R"({"storeId":"%1"})").arg(A)}},
                                          kFenced, QStringLiteral("uid"));
    QStringList removed;
    for (const auto& e : plan) {
        EXPECT_FALSE(e.second.has_value());
        removed << e.first;
    }
    // Sorted because the order of the plan is not part of what is checked.
    removed.sort();
    EXPECT_EQ(removed, (QStringList{"korvanta_delivery_map_owner_v1", "korvanta_delivery_map_v1",
                                    "korvanta_till_claimed_store_v1"}));
    // An empty third argument or a malformed shop id is refused even when there are no entries to
    // plan.
    EXPECT_EQ(code([] { AccountDeletionLocalCleanup::plan({}, kFenced, QString()); }),
              QStringLiteral("invalid_local_cleanup_scope"));
    EXPECT_EQ(code([] {
                  AccountDeletionLocalCleanup::plan({}, {QStringLiteral("12345")},
                                                    QStringLiteral("s"));
              }),
              QStringLiteral("invalid_local_cleanup_scope"));
}
