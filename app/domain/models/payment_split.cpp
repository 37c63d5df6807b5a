/*
 * Converts one payment of a sale to and from JSON and compares two payments. Equality goes through
 * money::equals for the amount and through sameContent for the terminal record, so a record whose
 * keys were reordered in storage still matches.
 */
#include "app/domain/models/payment_split.h"

#include "app/domain/models/money.h"
#include "platform/json/json.h"

namespace korvanta {

using namespace platform;

namespace {
// ordered_json compares objects in key order; stored maps may come back
// with their keys in another order.
bool sameContent(const Json& a, const Json& b) {
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) return false;
        // Equal sizes plus every key of one found in the other mean identical key sets; nested
        // values get the same treatment.
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !sameContent(*it, *other)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        // Unlike object keys, array elements must match in order.
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!sameContent(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}
}  // namespace

QString paymentMethodText(PaymentMethod m) {
    return QStringLiteral("PaymentMethod.") + QLatin1String(json::enumName(m, kPaymentMethodNames));
}

Json PaymentSplit::toJson() const {
    Json m = Json::object();
    m["method"] = json::enumName(method, kPaymentMethodNames);
    m["amount"] = jsonDouble(amount);
    m["label"] = label ? jsonText(*label) : Json(nullptr);
    // An unset record leaves the key out, whereas an unset label is written as null.
    if (edc) m["edc"] = *edc;
    return m;
}

PaymentSplit PaymentSplit::fromJson(const Json& map) {
    PaymentSplit p;
    p.method = json::enumOr(map, "method", kPaymentMethodNames, PaymentMethod::cash);
    p.amount = json::requireNumber(map, "amount");
    p.label = json::optText(map, "label");
    // Anything but an object is dropped, which keeps edc a map whenever it is set.
    if (const Json* e = json::field(map, "edc"); e && e->is_object()) p.edc = *e;
    return p;
}

bool PaymentSplit::operator==(const PaymentSplit& o) const {
    if (method != o.method || !money::equals(amount, o.amount) || label != o.label) return false;
    if (edc.has_value() != o.edc.has_value()) return false;
    return !edc || sameContent(*edc, *o.edc);
}

}  // namespace korvanta
