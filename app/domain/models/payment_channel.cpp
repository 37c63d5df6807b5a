/*
 * Holds the payment channel catalogue and the rules that keep a stored channel list usable.
 * fromJson builds one channel, filling gaps from the built-in table, and the list rules then work
 * on the results: ensureBuiltins appends absent required channels and folds the legacy
 * card-terminal entries into one. ownerSettingsUnchanged puts both of its lists through the same
 * repair before comparing them, so a difference that the repair removes does not count. The list
 * rules leave their input alone and return new lists. The shared tables are function-local
 * statics, built on first use and constant afterwards.
 */
#include "app/domain/models/payment_channel.h"

#include <QHash>

#include "platform/json/json.h"

namespace korvanta {

namespace json = platform::json;
using platform::jsonText;

namespace {

const QString kBeamBoltId = QStringLiteral("edc_beam_bolt");
const QString kBeamBoltName = QStringLiteral("Beam Bolt+");

// Drops whitespace inside the text as well as around it, so " True Money" and "TrueMoney" both
// give "truemoney".
QString squashedLower(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (QChar c : s.toLower())
        if (!c.isSpace()) out.append(c);
    return out;
}

bool isLegacyEdc(const QString& id) {
    return id == QLatin1String("edc_beam") || id == QLatin1String("edc_bolt");
}

// The first match wins when an id is repeated; -1 means absent, which callers test before
// indexing.
int indexOfId(const QList<PaymentChannel>& list, const QString& id) {
    for (int i = 0; i < list.size(); ++i)
        if (list[i].id == id) return i;
    return -1;
}

bool hasId(const QList<PaymentChannel>& list, const QString& id) {
    return indexOfId(list, id) >= 0;
}

// The required ids that ensureBuiltins would append, in order.
QStringList missingRequired(const QList<PaymentChannel>& list) {
    // A box recognised by its name counts even under another id: a channel "my_wallet" named "True
    // Money" keeps "truemoney" from being added beside it.
    bool trueMoneyBox = false;
    bool linePayBox = false;
    for (const auto& c : list) {
        trueMoneyBox = trueMoneyBox || c.isTrueMoneyBox();
        linePayBox = linePayBox || c.isLinePayBox();
    }
    QStringList out;
    for (const auto& id : PaymentChannel::requiredIds()) {
        if (hasId(list, id)) continue;
        if (id == QLatin1String("truemoney") && trueMoneyBox) continue;
        if (id == QLatin1String("linepay") && linePayBox) continue;
        out.append(id);
    }
    return out;
}

// Owner-managed channels by id in list order; a later repeat replaces the value.
QList<std::pair<QString, PaymentChannel>> ownerManagedById(const QList<PaymentChannel>& list) {
    QList<std::pair<QString, PaymentChannel>> out;
    for (const auto& c : list) {
        if (!c.isOwnerManaged()) continue;
        bool replaced = false;
        for (auto& e : out)
            if (e.first == c.id) {
                e.second = c;
                replaced = true;
                break;
            }
        if (!replaced) out.append({c.id, c});
    }
    return out;
}

struct IconEntry {
    const char* key;
    PaymentChannelGlyph glyph;
};
// keys() returns the keys in this order, and iconFor stops at the first match, so a repeated key
// would never reach its second glyph.
constexpr IconEntry kIcons[] = {
    {"cash", PaymentChannelGlyph::banknotes},    {"qr", PaymentChannelGlyph::qrCode},
    {"bank", PaymentChannelGlyph::bank},         {"card", PaymentChannelGlyph::creditCard},
    {"heart", PaymentChannelGlyph::helpingHand}, {"wallet", PaymentChannelGlyph::wallet},
    {"phone", PaymentChannelGlyph::mobilePhone}, {"transfer", PaymentChannelGlyph::swapHorizontal},
    {"gift", PaymentChannelGlyph::giftCard},     {"star", PaymentChannelGlyph::star},
    {"coupon", PaymentChannelGlyph::priceTag},   {"points", PaymentChannelGlyph::loyaltyTag},
    {"scan", PaymentChannelGlyph::qrScanner},    {"contactless", PaymentChannelGlyph::contactless},
    {"money", PaymentChannelGlyph::dollar},      {"store", PaymentChannelGlyph::storefront},
};

QList<PaymentChannel> buildBuiltins() {
    using K = PaymentChannelKind;
    // Row order becomes the order of builtins(). Each id in requiredIds() and kBeamBoltId must
    // keep a row here, because ensureBuiltins and migrateLegacyEdcChannels dereference builtinById
    // without testing it.
    static const struct {
        const char* id;
        const char* name;
        const char* icon;
        K kind;
        bool enabled;
    } kRows[] = {
        {"cash", "เงินสด", "cash", K::cash, true},
        {"promptpay", "พร้อมเพย์", "qr", K::promptPay, true},
        {"transfer", "เงินโอน", "bank", K::custom, true},
        {"card", "บัตรเครดิต", "card", K::custom, true},
        {"edc_scb", "SCB EDC", "card", K::edc, false},
        {"edc_kbank", "KBank EDC", "card", K::edc, false},
        {"edc_krungthai", "กรุงไทย EDC", "card", K::edc, false},
        {"edc_beam_bolt", "Beam Bolt+", "contactless", K::edc, false},
        {"truemoney", "TrueMoney", "wallet", K::custom, true},
        {"linepay", "LINE Pay", "qr", K::custom, false},
        {"paotang", "เป๋าตัง", "phone", K::custom, true},
        {"welfare", "บัตรสวัสดิการ", "contactless", K::custom, true},
        {"thaihelp", "ไทยช่วยไทย", "heart", K::custom, true},
        {"member_credit", "เงินเซนต์", "wallet", K::custom, true},
    };
    QList<PaymentChannel> out;
    // Names hold Thai text and need UTF-8 decoding; ids and icon keys are plain ASCII.
    for (const auto& r : kRows)
        out.append({QString::fromLatin1(r.id), QString::fromUtf8(r.name),
                    QString::fromLatin1(r.icon), r.kind, r.enabled, QString()});
    return out;
}

}  // namespace

QString toString(PaymentChannelKind k) {
    return QStringLiteral("PaymentChannelKind.") +
           QLatin1String(json::enumName(k, kPaymentChannelKindNames));
}

PaymentChannelGlyph PaymentChannelIcons::iconFor(const QString& key) {
    for (const auto& e : kIcons)
        if (key == QLatin1String(e.key)) return e.glyph;
    return PaymentChannelGlyph::banknotes;
}

QStringList PaymentChannelIcons::keys() {
    QStringList out;
    for (const auto& e : kIcons) out.append(QString::fromLatin1(e.key));
    return out;
}

// ---- built-ins -------------------------------------------------------------

const QList<PaymentChannel>& PaymentChannel::builtins() {
    // Immutable and shared by every engine.
    static const QList<PaymentChannel> list = buildBuiltins();
    return list;
}

// The order counts: missing channels are appended in this sequence.
const QStringList& PaymentChannel::requiredIds() {
    static const QStringList ids{QStringLiteral("cash"), QStringLiteral("promptpay"),
                                 QStringLiteral("transfer"), QStringLiteral("truemoney"),
                                 QStringLiteral("linepay")};
    return ids;
}

// Gives a copy, so a caller can change it without touching the shared table. An empty result is
// how fromJson recognises a channel that is not built in.
std::optional<PaymentChannel> PaymentChannel::builtinById(const QString& id) {
    for (const auto& c : builtins())
        if (c.id == id) return c;
    return std::nullopt;
}

// ---- tests on one channel --------------------------------------------------

bool PaymentChannel::isTrueMoneyBox() const {
    // Either the id or the name is enough, so renaming a channel can turn it into this box or stop
    // it being one.
    return id == QLatin1String("truemoney") || squashedLower(name) == QLatin1String("truemoney");
}

bool PaymentChannel::isLinePayBox() const {
    return id == QLatin1String("linepay") || squashedLower(name) == QLatin1String("linepay");
}

// Only outer whitespace is ignored here; unlike the two tests above, a space inside the name
// prevents the match.
bool PaymentChannel::isPaotang() const {
    return id == QLatin1String("paotang") || name.trimmed() == QStringLiteral("เป๋าตัง");
}

bool PaymentChannel::isOwnerManagedMerchant() const {
    return isTrueMoneyBox() || isLinePayBox() || isPaotang();
}

// PromptPay counts by id or by kind, but it is not a merchant box, so its qrPayload is not stored
// and its position is not compared.
bool PaymentChannel::isOwnerManaged() const {
    return isOwnerManagedMerchant() || id == QLatin1String("promptpay") ||
           kind == PaymentChannelKind::promptPay;
}

// Narrower than builtins(): an ordinary "card" or "paotang" channel gives false, as neither is
// required.
bool PaymentChannel::isBuiltin() const {
    return requiredIds().contains(id) || isTrueMoneyBox() || isLinePayBox();
}

// Paotang leaves the uploaded picture behind as soon as it has a payload of its own.
bool PaymentChannel::usesUploadedQr() const {
    return id == QLatin1String("transfer") || (isPaotang() && qrPayload.isEmpty());
}

// ---- JSON ------------------------------------------------------------------

Json PaymentChannel::toJson() const {
    Json m = Json::object();
    m["id"] = jsonText(id);
    m["name"] = jsonText(name);
    m["iconKey"] = jsonText(iconKey);
    m["kind"] = json::enumName(kind, kPaymentChannelKindNames);
    m["enabled"] = enabled;
    // The same test decides in fromJson whether the payload is kept, so the two must change
    // together.
    if (isOwnerManagedMerchant()) m["qrPayload"] = jsonText(qrPayload);
    return m;
}

PaymentChannel PaymentChannel::fromJson(const Json& map) {
    PaymentChannel c;
    const Json* rawId = json::field(map, "id");
    // Trimming comes before the lookup, so " cash " still finds the built-in row.
    c.id = rawId ? platform::jsonTextForm(*rawId).trimmed() : QString();
    const auto builtin = builtinById(c.id);

    const auto name = json::optText(map, "name");
    // The stored name wins, then the built-in one, then the id itself.
    c.name = name ? *name : builtin ? builtin->name : c.id;

    const auto icon = json::optText(map, "iconKey");
    c.iconKey = icon ? *icon : builtin ? builtin->iconKey : QStringLiteral("cash");

    // The stored kind is ignored for a built-in id: "cash" saved with kind "custom" is read back
    // as cash.
    c.kind = builtin ? builtin->kind
                     : json::enumLenient(map, "kind", kPaymentChannelKindNames,
                                         PaymentChannelKind::custom);

    const auto enabled = json::optFlag(map, "enabled");
    // Without a stored flag, "edc_scb" comes back disabled as in its row, while an unknown id
    // comes back enabled.
    c.enabled = enabled ? *enabled : builtin ? builtin->enabled : true;

    // Read (and type-checked) for every channel, kept only for merchant boxes.
    const QString qr = json::textOr(map, "qrPayload");
    // Must follow the id and name assignments, since the merchant test reads both.
    c.qrPayload = c.isOwnerManagedMerchant() ? qr : QString();
    return c;
}

// ---- list rules ------------------------------------------------------------

QList<PaymentChannel> PaymentChannel::ensureBuiltins(const QList<PaymentChannel>& channels) {
    QList<PaymentChannel> out = channels;
    // Existing entries keep their places: a list holding only "promptpay" becomes promptpay, cash,
    // transfer, truemoney, linepay.
    for (const auto& id : missingRequired(channels)) out.append(*builtinById(id));
    return migrateLegacyEdcChannels(out);
}

bool PaymentChannel::needsBuiltinRestore(const QList<PaymentChannel>& channels) {
    // Looks at required channels only; a list that has them all but still carries "edc_beam" gives
    // false, although ensureBuiltins would change it.
    return !missingRequired(channels).isEmpty();
}

QList<PaymentChannel> PaymentChannel::migrateLegacyEdcChannels(
    const QList<PaymentChannel>& channels) {
    bool anyLegacy = false;
    bool legacyEnabled = false;
    for (const auto& c : channels)
        if (isLegacyEdc(c.id)) {
            anyLegacy = true;
            legacyEnabled = legacyEnabled || c.enabled;
        }
    const int currentIndex = indexOfId(channels, kBeamBoltId);

    if (!anyLegacy) {
        // A list without any of the three ids is returned as it is, so this step alone does not
        // introduce Beam Bolt+.
        if (currentIndex < 0 || channels[currentIndex].name == kBeamBoltName) return channels;
        QList<PaymentChannel> out = channels;
        for (auto& c : out)
            if (c.id == kBeamBoltId) c.name = kBeamBoltName;
        return out;
    }

    // An existing current entry supplies the merged channel's icon and kind; from the legacy
    // entries only the enabled flag is carried over.
    PaymentChannel merged = currentIndex >= 0 ? channels[currentIndex] : *builtinById(kBeamBoltId);
    // One enabled source is enough: current off and "edc_bolt" on gives on. The flag of the
    // built-in row plays no part.
    merged.enabled = (currentIndex >= 0 && channels[currentIndex].enabled) || legacyEnabled;
    merged.name = kBeamBoltName;

    QList<PaymentChannel> out;
    for (const auto& c : channels)
        if (!isLegacyEdc(c.id) && c.id != kBeamBoltId) out.append(c);
    // The index is looked up in the filtered list because removals shift positions: edc_beam,
    // edc_krungthai, cash first becomes edc_krungthai, cash, and the merged channel then goes in
    // at index 1.
    const int krungthai = indexOfId(out, QStringLiteral("edc_krungthai"));
    if (krungthai >= 0)
        out.insert(krungthai + 1, merged);
    else
        out.append(merged);
    return out;
}

bool PaymentChannel::ownerSettingsUnchanged(const QList<PaymentChannel>& before,
                                            const QList<PaymentChannel>& after) {
    // Repairing both sides first means that a list lacking "cash" can equal one where it was
    // already restored.
    const auto a = ensureBuiltins(before);
    const auto b = ensureBuiltins(after);
    const auto mapA = ownerManagedById(a);
    const auto mapB = ownerManagedById(b);
    // Ids are unique within each map, so equal sizes plus a match for every id of the first prove
    // that both hold the same ids.
    if (mapA.size() != mapB.size()) return false;
    for (const auto& [id, channel] : mapA) {
        const PaymentChannel* other = nullptr;
        for (const auto& e : mapB)
            if (e.first == id) {
                other = &e.second;
                break;
            }
        if (!other || !(*other == channel)) return false;
        // Positions are taken in the whole repaired list, so inserting a card channel ahead of
        // TrueMoney counts as a change too.
        if (channel.isOwnerManagedMerchant() && indexOfId(a, id) != indexOfId(b, id)) return false;
    }
    return true;
}

}  // namespace korvanta
