/*
 * Checks the table of built-in payment channels and the rules that keep a stored list usable:
 * reading with fallbacks, restoring required channels, merging old card terminals and detecting
 * changes to owner settings. A channel's role comes from its id, name and kind together, so an
 * owner's own box can stand in for a built-in one. ensureBuiltins runs the terminal migration as
 * well as the restore, and the change check counts restored channels too, so these rules must stay
 * in step.
 */
#include "app/domain/models/payment_channel.h"

#include <gtest/gtest.h>

#include "config_json.h"
#include "platform/json/json.h"

using namespace korvanta;
using korvanta::platform::FormatError;
using korvanta::platform::jsonParse;

namespace {
using korvanta::testing::parse;

// Reduces a list to its ids in order, so a failed comparison prints something readable.
QStringList ids(const QList<PaymentChannel>& list) {
    QStringList out;
    for (const auto& c : list) out << c.id;
    return out;
}

// Pass only ids from the built-in table: the optional is dereferenced directly.
PaymentChannel builtin(const char* id) {
    return *PaymentChannel::builtinById(QString::fromLatin1(id));
}

// Kind and icon stay at the model's defaults, so what the tests find out about such a channel
// comes from its id and name.
PaymentChannel channel(const char* id, const char* name, bool enabled = true) {
    PaymentChannel c;
    c.id = QString::fromUtf8(id);
    c.name = QString::fromUtf8(name);
    c.enabled = enabled;
    return c;
}

QList<PaymentChannel> required() {
    QList<PaymentChannel> out;
    for (const auto& id : PaymentChannel::requiredIds()) out << *PaymentChannel::builtinById(id);
    return out;
}
}  // namespace

TEST(PaymentChannel, BuiltinTable) {
    const auto& all = PaymentChannel::builtins();
    ASSERT_EQ(all.size(), 14);
    // The order matters to the tests as well: OwnerSettingsUnchanged picks entries by position,
    // such as 8 for truemoney, 9 for linepay and 10 for paotang.
    EXPECT_EQ(
        ids(all).join(','),
        QStringLiteral("cash,promptpay,transfer,card,edc_scb,edc_kbank,edc_krungthai,"
                       "edc_beam_bolt,truemoney,linepay,paotang,welfare,thaihelp,member_credit"));
    EXPECT_EQ(builtin("promptpay").name, QStringLiteral("พร้อมเพย์"));
    EXPECT_EQ(builtin("promptpay").kind, PaymentChannelKind::promptPay);
    EXPECT_FALSE(builtin("linepay").enabled);
    EXPECT_EQ(builtin("member_credit").name, QStringLiteral("เงินเซนต์"));
    // Ids are matched by exact case, and a miss gives an empty optional. An unknown icon key, by
    // contrast, still yields a usable glyph.
    EXPECT_FALSE(PaymentChannel::builtinById(QStringLiteral("Cash")).has_value());
    EXPECT_EQ(PaymentChannelIcons::iconFor(QStringLiteral("nope")), PaymentChannelGlyph::banknotes);
    EXPECT_EQ(builtin("edc_beam_bolt").icon(), PaymentChannelGlyph::contactless);
    EXPECT_EQ(PaymentChannelIcons::keys().size(), 16);
    EXPECT_EQ(toString(PaymentChannelKind::promptPay),
              QStringLiteral("PaymentChannelKind.promptPay"));
}

TEST(PaymentChannel, ReadsWithBuiltinFallbacks) {
    // The id is trimmed before the lookup, so the padded text still finds the built-in entry. That
    // entry supplies the missing name and icon, and its kind beats the stored "custom".
    const auto p = PaymentChannel::fromJson(parse(R"({"id":" promptpay ","kind":"custom"})"));
    EXPECT_EQ(p.id, QStringLiteral("promptpay"));
    EXPECT_EQ(p.name, QStringLiteral("พร้อมเพย์"));
    EXPECT_EQ(p.iconKey, QStringLiteral("qr"));
    EXPECT_EQ(p.kind, PaymentChannelKind::promptPay);
    EXPECT_TRUE(p.enabled);

    // Only a missing name falls back; an empty one is kept. With no built-in entry to ask, the
    // icon becomes "cash".
    const auto own = PaymentChannel::fromJson(parse(R"({"id":"my_box","kind":"edc","name":""})"));
    EXPECT_EQ(own.name, QString());
    EXPECT_EQ(own.kind, PaymentChannelKind::edc);
    EXPECT_EQ(own.iconKey, QStringLiteral("cash"));
    EXPECT_EQ(PaymentChannel::fromJson(parse(R"({"id":"x","kind":"EDC"})")).kind,
              PaymentChannelKind::custom);
    // Unlike the other fields, a kind of the wrong type doesn't throw: it becomes custom, just as
    // an unknown text does.
    EXPECT_EQ(PaymentChannel::fromJson(parse(R"({"id":"x","kind":3})")).kind,
              PaymentChannelKind::custom);
    // A numeric id is turned into text, and a channel with neither a name nor a built-in entry is
    // named after its id.
    EXPECT_EQ(PaymentChannel::fromJson(parse(R"({"id":7})")).name, QStringLiteral("7"));
    // A missing switch takes the built-in's own setting, which is off for linepay.
    EXPECT_FALSE(PaymentChannel::fromJson(parse(R"({"id":"linepay"})")).enabled);

    // The payload is kept only for a merchant box, decided by id and name.
    const auto line = PaymentChannel::fromJson(
        parse(R"({"id":"shop_lp","name":"Line Pay","qrPayload":"000201..."})"));
    EXPECT_TRUE(line.isLinePayBox());
    EXPECT_EQ(line.qrPayload, QStringLiteral("000201..."));
    const auto other = PaymentChannel::fromJson(
        parse(R"({"id":"shop_lp","name":"Rabbit","qrPayload":"000201..."})"));
    // Id and payload are the same as above and only the name differs, so here the name alone
    // decides that the payload is dropped.
    EXPECT_EQ(other.qrPayload, QString());

    for (const char* bad : {R"({"id":"x","name":5})", R"({"id":"x","iconKey":true})",
                            R"({"id":"x","enabled":"true"})", R"({"id":"x","qrPayload":1})"})
        EXPECT_THROW(PaymentChannel::fromJson(parse(bad)), FormatError) << bad;
}

TEST(PaymentChannel, WritesThePayloadOnlyForMerchantBoxes) {
    EXPECT_EQ(builtin("cash").toJson().dump(),
              R"({"id":"cash","name":"เงินสด","iconKey":"cash","kind":"cash","enabled":true})");
    // A merchant box writes the key even when the payload is empty; cash above has no such key at
    // all.
    const Json paotang = builtin("paotang").toJson();
    ASSERT_TRUE(paotang.contains("qrPayload"));
    EXPECT_EQ(paotang["qrPayload"], "");
    for (const auto& c : PaymentChannel::builtins())
        EXPECT_EQ(PaymentChannel::fromJson(c.toJson()), c) << c.id.toStdString();
}

TEST(PaymentChannel, ChannelTests) {
    const auto tm = channel("shop_tm", "True Money");
    EXPECT_TRUE(tm.isTrueMoneyBox());
    EXPECT_TRUE(tm.isOwnerManagedMerchant());
    // isBuiltin means filling a required place, not being in the table: this owner's box passes,
    // while the table's own paotang fails below.
    EXPECT_TRUE(tm.isBuiltin());
    // The spaces around the name are ignored when it is matched.
    const auto pao = channel("wallet2", " เป๋าตัง ");
    EXPECT_TRUE(pao.isPaotang());
    EXPECT_TRUE(pao.usesUploadedQr());
    auto paoWithQr = pao;
    // Once a payload is set, the uploaded picture is no longer used.
    paoWithQr.qrPayload = QStringLiteral("0002");
    EXPECT_FALSE(paoWithQr.usesUploadedQr());
    EXPECT_TRUE(builtin("transfer").usesUploadedQr());
    EXPECT_FALSE(builtin("paotang").isBuiltin());  // not required, may be deleted

    auto pp = channel("my_pp", "QR");
    EXPECT_FALSE(pp.isOwnerManaged());
    // The promptPay kind is enough to make a channel owner-managed, whatever its id, but it
    // doesn't make it a merchant box.
    pp.kind = PaymentChannelKind::promptPay;
    EXPECT_TRUE(pp.isOwnerManaged());
    EXPECT_FALSE(pp.isOwnerManagedMerchant());
    EXPECT_TRUE(builtin("promptpay").isOwnerManaged());
    EXPECT_FALSE(builtin("card").isOwnerManaged());
}

TEST(PaymentChannel, EnsureBuiltinsRestoresTheRequiredFive) {
    // An empty list gets the five required channels, not all 14 of the table.
    EXPECT_EQ(ids(PaymentChannel::ensureBuiltins({})),
              QStringList({"cash", "promptpay", "transfer", "truemoney", "linepay"}));
    EXPECT_TRUE(PaymentChannel::needsBuiltinRestore({}));

    // An owner's own TrueMoney box stands in for the built-in one.
    QList<PaymentChannel> list{builtin("linepay"), channel("my_tm", "True Money"),
                               builtin("transfer"), builtin("promptpay"), builtin("cash")};
    EXPECT_FALSE(PaymentChannel::needsBuiltinRestore(list));
    EXPECT_EQ(PaymentChannel::ensureBuiltins(list), list);

    // Non-required built-ins stay deleted.
    list.removeAt(1);
    list.append(builtin("welfare"));
    EXPECT_TRUE(PaymentChannel::needsBuiltinRestore(list));
    // The missing truemoney is added at the end and the others keep their order. Card and the
    // terminals are absent too, but they are not required and so don't come back.
    EXPECT_EQ(ids(PaymentChannel::ensureBuiltins(list)),
              QStringList({"linepay", "transfer", "promptpay", "cash", "welfare", "truemoney"}));

    EXPECT_FALSE(PaymentChannel::needsBuiltinRestore(PaymentChannel::builtins()));
    EXPECT_EQ(PaymentChannel::ensureBuiltins(PaymentChannel::builtins()),
              PaymentChannel::builtins());
}

TEST(PaymentChannel, MigratesLegacyCardTerminals) {
    const QList<PaymentChannel> legacy{builtin("cash"), channel("edc_beam", "Beam", true),
                                       builtin("edc_krungthai"),
                                       channel("edc_bolt", "Bolt", false)};
    // The two old terminals become one channel, placed after the remaining terminal edc_krungthai.
    // It is on because one of the two was on: Beam was, Bolt was not.
    const auto out = PaymentChannel::migrateLegacyEdcChannels(legacy);
    ASSERT_EQ(ids(out), QStringList({"cash", "edc_krungthai", "edc_beam_bolt"}));
    EXPECT_EQ(out[2].name, QStringLiteral("Beam Bolt+"));
    EXPECT_TRUE(out[2].enabled);
    EXPECT_EQ(out[2].iconKey, QStringLiteral("contactless"));
    EXPECT_EQ(out[2].kind, PaymentChannelKind::edc);

    // No terminal to follow: the merged channel goes last.
    const auto tail = PaymentChannel::migrateLegacyEdcChannels(
        {channel("edc_bolt", "Bolt", false), builtin("cash")});
    ASSERT_EQ(ids(tail), QStringList({"cash", "edc_beam_bolt"}));
    // The only old terminal was off, so the merged channel starts off as well.
    EXPECT_FALSE(tail[1].enabled);

    // An existing merged channel keeps its fields and its switch wins when on.
    auto current = builtin("edc_beam_bolt");
    current.enabled = true;
    current.iconKey = QStringLiteral("card");
    current.name = QStringLiteral("old");
    const auto kept = PaymentChannel::migrateLegacyEdcChannels(
        {current, channel("edc_beam", "Beam", false), builtin("cash")});
    // The existing channel moves from first to last, because the merge places it anew and no other
    // terminal is left to follow. Its icon survives, but the name is always reset.
    ASSERT_EQ(ids(kept), QStringList({"cash", "edc_beam_bolt"}));
    EXPECT_TRUE(kept[1].enabled);
    EXPECT_EQ(kept[1].iconKey, QStringLiteral("card"));
    EXPECT_EQ(kept[1].name, QStringLiteral("Beam Bolt+"));

    // Without legacy channels only the name is corrected, in place.
    const auto renamed = PaymentChannel::migrateLegacyEdcChannels({current, builtin("cash")});
    ASSERT_EQ(ids(renamed), QStringList({"edc_beam_bolt", "cash"}));
    EXPECT_EQ(renamed[0].name, QStringLiteral("Beam Bolt+"));
    EXPECT_EQ(renamed[0].iconKey, QStringLiteral("card"));
    const QList<PaymentChannel> plain{builtin("cash")};
    EXPECT_EQ(PaymentChannel::migrateLegacyEdcChannels(plain), plain);

    // ensureBuiltins migrates too.
    EXPECT_FALSE(ids(PaymentChannel::ensureBuiltins(legacy)).contains(QStringLiteral("edc_beam")));
}

TEST(PaymentChannel, OwnerSettingsUnchanged) {
    const auto base = PaymentChannel::builtins();
    EXPECT_TRUE(PaymentChannel::ownerSettingsUnchanged(base, base));

    auto swapBoxes = base;
    swapBoxes.swapItemsAt(8, 9);  // truemoney <-> linepay
    EXPECT_FALSE(PaymentChannel::ownerSettingsUnchanged(base, swapBoxes));

    auto swapPromptPay = base;
    swapPromptPay.swapItemsAt(0, 1);  // cash <-> promptpay
    // promptpay only changes places with cash, which is not owner-managed, and stays ahead of
    // truemoney and linepay.
    EXPECT_TRUE(PaymentChannel::ownerSettingsUnchanged(base, swapPromptPay));

    auto editedQr = base;
    editedQr[10].qrPayload = QStringLiteral("00020101");  // paotang
    EXPECT_FALSE(PaymentChannel::ownerSettingsUnchanged(base, editedQr));

    auto staffEdit = base;
    staffEdit[3].enabled = false;  // card is not owner-managed
    staffEdit[4].name = QStringLiteral("SCB");
    EXPECT_TRUE(PaymentChannel::ownerSettingsUnchanged(base, staffEdit));

    auto removedPaotang = base;
    removedPaotang.removeAt(10);
    // paotang is owner-managed but not required, so nothing restores it and its removal counts as
    // a change.
    EXPECT_FALSE(PaymentChannel::ownerSettingsUnchanged(base, removedPaotang));

    // A removed required box is restored at the end, so only its old place
    // at the end leaves the order unchanged.
    auto removedLinePay = base;
    removedLinePay.removeAt(9);
    // In the table linepay comes before paotang. Restored at the end it comes after it, so the
    // order differs. In the list of five it was last already, and restoring it gives the same list
    // again.
    EXPECT_FALSE(PaymentChannel::ownerSettingsUnchanged(base, removedLinePay));
    EXPECT_TRUE(PaymentChannel::ownerSettingsUnchanged(required(), required().mid(0, 4)));
}
