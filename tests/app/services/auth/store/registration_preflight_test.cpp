/*
 * Checks that registering a shop id on a device is refused when local data already belongs to that
 * id or cannot be judged. The tests build a map of durable texts and a map of preferences, pass
 * both to assertEmpty through outcome(), and compare the label that comes back: clean, collision
 * or unreadable. Unreadable covers entries that cannot be tied to a shop, ids that are not
 * registrable, and input over the size limits, so doubt ends in refusal rather than in clean.
 */
#include "app/domain/build_settings.h"
#include "app/services/auth/shop_registration_preflight.h"
#include "platform/json/json.h"
#include "store_test_support.h"
#include "support/whole_text.h"

using namespace korvanta;
using platform::Json;
using platform::PreferenceValue;

namespace {

const QString kId = QStringLiteral("0812345678");
const char* const kCollision = "collision";
const char* const kUnreadable = "unreadable";
const char* const kClean = "clean";

using Prefs = QMap<QString, PreferenceValue>;
using Durable = QMap<QString, std::optional<QString>>;

// Maps each durable key of the id to nullopt, which states that the key was looked up and holds
// nothing. Leaving a key out means something else and counts as unreadable. durableKeysFor throws
// on an id that is not registrable, so tests of such ids keep the default argument here.
Durable absentDurable(const QString& id = kId) {
    Durable d;
    for (const QString& k : LocalRegistrationPreflight::durableKeysFor(id))
        d.insert(k, std::nullopt);
    return d;
}

QString rows(std::initializer_list<Json> list) {
    Json a = Json::array();
    for (const Json& r : list) a.push_back(r);
    return platform::jsonDump(a);
}
Json row(const char* store) { return Json{{"storeId", store}, {"name", "x"}}; }

// A device holding another shop's data in every kind of key.
Prefs otherShopsDevice() {
    Prefs p;
    p.insert(QStringLiteral("korvanta_shop_profile_v1_0898765432"), QStringLiteral("{}"));
    // One row names its shop by storeId and the other by shopId, so both fields must be understood
    // for this device to count as clean.
    p.insert(QStringLiteral("korvanta_members_v1"),
             rows({row("0898765432"), Json{{"shopId", "0898765432"}}}));
    p.insert(QStringLiteral("korvanta_platform_shops_v1"), rows({Json{{"id", "0898765432"}}}));
    p.insert(QStringLiteral("korvanta_shop_session_v1"), platform::jsonDump(row("0898765432")));
    p.insert(QStringLiteral("korvanta_till_claimed_store_v1"), QStringLiteral("0898765432"));
    p.insert(QStringLiteral("korvanta_member_deletions_v1"), QStringLiteral("{\"0898765432\":[]}"));
    // The dirty entry "a" carries no shop itself; dirtyByStore ties it to the other shop. With
    // dirtyByStore gone, the same dirty list is unreadable, as a case below shows.
    p.insert(
        QStringLiteral("korvanta_staff_pending_v1"),
        QStringLiteral(
            "{\"dirtyByStore\":{\"0898765432\":[\"a\"]},\"dirty\":[\"a\"],\"knownStores\":[]}"));
    p.insert(QStringLiteral("korvanta_receipt_seq_v1_0898765432_1"), qint64(5));
    // A key outside the known families must be ignored, whatever the type of its value.
    p.insert(QStringLiteral("unrelated"), true);
    return p;
}

// Turns the result of assertEmpty into a label by comparing the exception's message with the two
// known ones. A message that matches neither becomes "other", which equals no expected label, so
// the test fails instead of passing by accident.
const char* outcome(const Durable& d, const QString& id, const Prefs& p) {
    try {
        LocalRegistrationPreflight::assertEmpty(d, id, p);
        return kClean;
    } catch (const LocalRegistrationPreflightException& e) {
        if (e.message() == LocalRegistrationPreflight::collisionMessage()) return kCollision;
        if (e.message() == LocalRegistrationPreflight::unreadableMessage()) return kUnreadable;
        return "other";
    }
}

}  // namespace

TEST(RegistrationPreflight, EntriesOfTheStoreAreFound) {
    // Each case puts one entry on the other shop's device. A key containing the id collides even
    // with an empty value, and one matching row among several is enough. The _deleted_x suffix
    // collides for product patches but not for shelf order. A members row whose storeId and shopId
    // disagree is unreadable, and so is one with just an id field, although platform shops are
    // matched by id. The claimed store given as the number 812345678 is unreadable, not a match
    // for 0812345678.
    struct Case {
        QString key;
        PreferenceValue value;
        const char* expected;
    } cases[] = {
        {QStringLiteral("korvanta_shop_profile_v1_") + kId, QStringLiteral("{}"), kCollision},
        {QStringLiteral("tavrino_shop_profile_v1_") + kId, QStringLiteral("{}"), kCollision},
        {QStringLiteral("korvanta_inv_alert_dedupe_v1_") + kId, qint64(1), kCollision},
        {QStringLiteral("korvanta_product_patches_v1_") + kId + QStringLiteral("_deleted_x"),
         QString(), kCollision},
        {QStringLiteral("korvanta_shelf_order_v1_") + kId + QStringLiteral("_deleted_x"), QString(),
         kClean},
        {QStringLiteral("korvanta_receipt_seq_v1_") + kId + QStringLiteral("_2"), qint64(1),
         kCollision},
        {QStringLiteral("member_point_card_v1:") + kId + QStringLiteral(":m1"), QString(),
         kCollision},
        {QStringLiteral("korvanta_sale_queue_v1"), rows({row("0898765432"), row("0812345678")}),
         kCollision},
        {QStringLiteral("korvanta_platform_shops_v1"), rows({Json{{"id", "0812345678"}}}),
         kCollision},
        {QStringLiteral("korvanta_sale_journal_v2_x"), platform::jsonDump(row("0812345678")),
         kCollision},
        {QStringLiteral("korvanta_delivery_map_owner_v1"), kId, kCollision},
        {QStringLiteral("korvanta_member_deletions_v1"), QStringLiteral("{\"0812345678\":1}"),
         kCollision},
        {QStringLiteral("korvanta_staff_pending_v1"),
         QStringLiteral("{\"knownStores\":[\"0812345678\"]}"), kCollision},
        {QStringLiteral("korvanta_staff_pending_v1"),
         QStringLiteral("{\"deleted\":{\"s1\":\"0812345678\"}}"), kCollision},
        {QStringLiteral("korvanta_staff_pending_v1"),
         QStringLiteral("{\"deletedByStore\":{\"0812345678\":[]}}"), kCollision},
        // Unreadable: the device cannot be checked with certainty.
        {QStringLiteral("korvanta_members_v1"), rows({Json{{"name", "no store"}}}), kUnreadable},
        {QStringLiteral("korvanta_members_v1"),
         rows({Json{{"storeId", "0898765432"}, {"shopId", "0861111111"}}}), kUnreadable},
        {QStringLiteral("korvanta_members_v1"), rows({Json{{"storeId", ""}}}), kUnreadable},
        {QStringLiteral("korvanta_members_v1"), QStringLiteral("{}"), kUnreadable},
        {QStringLiteral("korvanta_members_v1"), QStringLiteral("[not json"), kUnreadable},
        {QStringLiteral("korvanta_members_v1"), qint64(3), kUnreadable},
        {QStringLiteral("korvanta_members_v1"), rows({Json{{"id", "0898765432"}}}), kUnreadable},
        {QStringLiteral("korvanta_till_claimed_store_v1"), qint64(812345678), kUnreadable},
        {QStringLiteral("korvanta_staff_pending_v1"), QStringLiteral("{\"dirty\":[\"a\"]}"),
         kUnreadable},
        {QStringLiteral("korvanta_staff_pending_v1"),
         QStringLiteral("{\"dirtyByStore\":{\"0898765432\":[1]}}"), kUnreadable},
        {QStringLiteral("korvanta_staff_pending_v1"), QStringLiteral("{\"deleted\":{\"s1\":5}}"),
         kUnreadable},
        {QStringLiteral("korvanta_staff_pending_v1"), QStringLiteral("{\"dirty\":[]}"), kClean},
    };
    // The baseline has to be clean first; otherwise the results below could come from the other
    // shop's data rather than from the added entry.
    EXPECT_STREQ(outcome(absentDurable(), kId, otherShopsDevice()), kClean);
    for (const auto& c : cases) {
        Prefs p = otherShopsDevice();
        // Inserting under a key the baseline already holds replaces its value, so a members or
        // staff case is judged on its own text.
        p.insert(c.key, c.value);
        EXPECT_STREQ(outcome(absentDurable(), kId, p), c.expected) << c.key.toStdString();
    }
}

TEST(RegistrationPreflight, DurableTextsAndIds) {
    Durable found = absentDurable();
    found[QStringLiteral("tavrino_purchaseTaxes_v1_") + kId] = QString();  // empty still counts
    EXPECT_STREQ(outcome(found, kId, {}), kCollision);
    Durable missing = absentDurable();
    // A key missing from the map is not the same as nullopt: it was never looked up, so its
    // absence proves nothing.
    missing.remove(QStringLiteral("korvanta_purchaseTaxes_v1_") + kId);
    EXPECT_STREQ(outcome(missing, kId, {}), kUnreadable);

    const QString demo = QLatin1String(settings::kDemoStoreId);
    // The second id has nine digits, and the third is kId with 66 in place of its leading zero.
    // Neither is converted to a registrable form. The durable map is still built for kId, because
    // building it for these ids would throw outside the try block in outcome().
    for (const QString& id : {demo, QStringLiteral("021234567"), QStringLiteral("66812345678")}) {
        EXPECT_STREQ(outcome(absentDurable(), id, {}), kUnreadable) << id.toStdString();
        EXPECT_THROW(LocalRegistrationPreflight::durableKeysFor(id),
                     LocalRegistrationPreflightException);
    }
}

TEST(RegistrationPreflight, RegistrableIdIsTheWholeText) {
    // Shows that the exact id passes with the same inputs, so the refusals below are due to the
    // altered text alone.
    EXPECT_STREQ(outcome(absentDurable(), kId, {}), kClean);
    for (const QString& id : korvanta::testing::strayEdgeForms(kId)) {
        EXPECT_STREQ(outcome(absentDurable(), id, {}), kUnreadable)
            << korvanta::testing::visible(id);
        EXPECT_THROW(LocalRegistrationPreflight::durableKeysFor(id),
                     LocalRegistrationPreflightException);
    }
}

TEST(RegistrationPreflight, LimitsFailClosed) {
    Prefs many;
    // The loop includes 50000 and so makes 50,001 entries. None of the keys concerns a shop, which
    // leaves the count as the reason for refusal.
    for (int i = 0; i <= 50000; ++i) many.insert(QStringLiteral("k%1").arg(i), qint64(i));
    EXPECT_STREQ(outcome(absentDurable(), kId, many), kUnreadable);

    // One text over 16,777,216 characters is refused even when it is valid.
    QString big = QStringLiteral("[") + QString(16777216, u' ') + QStringLiteral("]");
    // The brackets bring the text to 16,777,218 characters. Parsed, it would be an empty array
    // with no rows to object to, so the length alone decides.
    EXPECT_STREQ(outcome(absentDurable(), kId, {{QStringLiteral("korvanta_sale_queue_v1"), big}}),
                 kUnreadable);

    // Over 100,000 rows in one check.
    Json list = Json::array();
    // Every row belongs to the other shop, so no collision can hide the limit. Dumped compactly,
    // the rows take about 3.6 million characters, well under the text limit, so the row count is
    // what is tested.
    for (int i = 0; i < 100001; ++i) list.push_back(row("0898765432"));
    EXPECT_STREQ(outcome(absentDurable(), kId,
                         {{QStringLiteral("korvanta_sale_queue_v1"), platform::jsonDump(list)}}),
                 kUnreadable);
}
