/*
 * Holds the transaction record of a card charge, with its JSON form, and the registry that maps
 * each provider to its adapter. A charge result wraps such a record, and the factories here build
 * the error and cancelled ones. Reading a record falls back to values that cannot close a sale, so
 * an unclear status does not pass as an approval. The registry shares ownership of its adapters
 * and hands out plain pointers and references.
 */
#include "app/services/payments/edc/edc_terminal.h"

#include <array>

#include "platform/state/engine_context.h"

namespace korvanta {

namespace json = platform::json;

namespace {

// These keys and the list in textFields are matched by position. Adding or moving a field in one
// alone would store texts under the wrong keys.
constexpr const char* kTextKeys[] = {"authCode",  "rrn",        "traceNo",    "maskedPan",
                                     "cardBrand", "terminalId", "merchantId", "message"};

// The text fields in the order of kTextKeys.
template <typename Meta>
auto textFields(Meta& m) {
    // Pointers into the record let one list serve both directions: toJson passes a const record
    // and reads through them, fromJson passes a mutable one and writes.
    return std::array{&m.authCode,  &m.rrn,        &m.traceNo,    &m.maskedPan,
                      &m.cardBrand, &m.terminalId, &m.merchantId, &m.message};
}

void requireTextOrAbsent(const Json& map, const char* key) {
    const Json* v = json::field(map, key);
    if (v && !v->is_string())
        throw platform::FormatError(
            QStringLiteral("%1: expected text, got %2")
                .arg(QLatin1String(key), QLatin1String(platform::jsonTypeName(*v))));
}

}  // namespace

QString toString(EdcChargeStatus s) {
    return QStringLiteral("EdcChargeStatus.") +
           QLatin1String(json::enumName(s, kEdcChargeStatusNames));
}

Json EdcTxnMeta::toJson() const {
    Json m = Json::object();
    m["provider"] = json::enumName(provider, kEdcProviderNames);
    m["status"] = json::enumName(status, kEdcChargeStatusNames);
    const auto texts = textFields(*this);
    for (std::size_t i = 0; i < texts.size(); ++i) m[kTextKeys[i]] = platform::jsonText(*texts[i]);
    // Written in local time, with an explicit null when there is no approval time.
    m["approvedAt"] =
        approvedAt ? platform::jsonText(approvedAt->toLocal().toIso()) : Json(nullptr);
    m["simulated"] = simulated;
    return m;
}

EdcTxnMeta EdcTxnMeta::fromJson(const Json& map) {
    if (!map.is_object())
        throw platform::FormatError(QStringLiteral("edc record: expected a map, got ") +
                                    QLatin1String(platform::jsonTypeName(map)));
    EdcTxnMeta m;
    const std::optional<QString> provider = json::optText(map, "provider");
    if (provider == QLatin1String("beam") || provider == QLatin1String("bolt"))
        m.provider = EdcProvider::rivaVizu;
    else
        m.provider = json::enumOr(map, "provider", kEdcProviderNames, EdcProvider::scb);
    // The fallback is error, which canCloseSale rejects.
    m.status = json::enumLenient(map, "status", kEdcChargeStatusNames, EdcChargeStatus::error);
    const auto texts = textFields(m);
    for (std::size_t i = 0; i < texts.size(); ++i) *texts[i] = json::textOr(map, kTextKeys[i]);
    // The type is checked strictly before the lenient date reading, so a number here throws
    // instead of being taken as a missing date.
    requireTextOrAbsent(map, "approvedAt");
    m.approvedAt = json::lenientDate(map, "approvedAt");
    const Json* simulated = json::field(map, "simulated");
    // This relies on cardBrand having been filled by the loop above. A "DEMO" card marks the
    // record as simulated even when the stored flag says false.
    m.simulated = (simulated && simulated->is_boolean() && simulated->get<bool>()) ||
                  m.cardBrand == QLatin1String("DEMO");
    return m;
}

EdcChargeResult EdcChargeResult::error(EdcProvider provider, const QString& message) {
    EdcChargeResult r;
    r.meta.provider = provider;
    r.meta.status = EdcChargeStatus::error;
    r.meta.message = message;
    return r;
}

EdcChargeResult EdcChargeResult::cancelled() {
    EdcChargeResult r;
    r.meta.provider = EdcProvider::rivaVizu;
    r.meta.status = EdcChargeStatus::cancelled;
    r.meta.message = QStringLiteral("ยกเลิกที่เครื่อง");
    return r;
}

// The default for adapters with nothing to cancel: it completes at once.
QCoro::Task<void> EdcTerminal::cancelPending() { co_return; }

EdcTerminalRegistry& EdcTerminalRegistry::instance(platform::EngineContext& ctx) {
    return ctx.get<EdcTerminalRegistry>();
}

EdcTerminal* EdcTerminalRegistry::operator[](EdcProvider provider) const {
    const auto it = terminals_.constFind(provider);
    // The pointer does not own the adapter, and null means that the provider has none; require
    // turns that null into an error.
    return it == terminals_.cend() ? nullptr : it.value().get();
}

EdcTerminal& EdcTerminalRegistry::require(EdcProvider provider) const {
    if (EdcTerminal* t = (*this)[provider]) return *t;
    throw platform::StateError(QStringLiteral("ยังไม่ได้ลงทะเบียน EDC: ") +
                               EdcProviderX::label(provider));
}

void EdcTerminalRegistry::registerTerminal(std::shared_ptr<EdcTerminal> terminal) {
    if (!terminal) throw platform::ArgumentError(QStringLiteral("edc terminal: must not be null"));
    const EdcProvider provider = terminal->provider();
    // A second adapter for the same provider replaces the first, so callers that want to keep an
    // existing one must look it up beforehand.
    terminals_.insert(provider, std::move(terminal));
}

std::optional<EdcProvider> EdcTerminalRegistry::providerForChannelId(const QString& channelId) {
    // These two older channel IDs match nothing that channelId produces, so they are mapped by
    // hand.
    if (channelId == QLatin1String("edc_beam") || channelId == QLatin1String("edc_bolt"))
        return EdcProvider::rivaVizu;
    // Searching through channelId keeps both directions in step: "edc_kbank" gives kbank and
    // "edc_beam_bolt" gives rivaVizu, while "edc_rivaVizu" gives none.
    for (EdcProvider p : kEdcProviders)
        if (EdcProviderX::channelId(p) == channelId) return p;
    return std::nullopt;
}

}  // namespace korvanta
