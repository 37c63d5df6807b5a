/*
 * Runs a query over documents already in memory and returns the positions of the hits in the
 * candidate list, sorted and cut to the limit. evaluate() filters each candidate, builds its sort
 * keys with keysOf(), skips those up to the cursor and sorts the rest with compareKeys().
 * validate() and evaluate() both take their order from effectiveOrders(), so cursor keys and
 * document keys line up slot by slot.
 */
#include "platform/cloud/cloud_query_eval.h"

#include <algorithm>
#include <cmath>

namespace korvanta::platform::cloud_query {

namespace {

bool isIdField(const QString& f) { return f == QLatin1String(kCloudDocumentIdField); }

// Without explicit orders, the first filter that is not Equal supplies the field: age > 5 sorts by
// age, then id, both ascending. The id is added as the last key to break ties and takes the
// direction before it, so score descending gives id descending.
std::vector<CloudOrder> effectiveOrders(const CloudQueryShape& q) {
    std::vector<CloudOrder> orders = q.orders;
    if (orders.empty()) {
        for (const auto& f : q.filters)
            if (f.op != CloudFilterOp::Equal) {
                orders.push_back(CloudOrder{f.field, CloudDirection::Ascending});
                break;
            }
    }
    if (orders.empty() || !isIdField(orders.back().field)) {
        const CloudDirection d =
            orders.empty() ? CloudDirection::Ascending : orders.back().direction;
        orders.push_back(CloudOrder{QString::fromLatin1(kCloudDocumentIdField), d});
    }
    return orders;
}

// Integers and doubles share a class so that range filters can compare 3 with 3.5; other types
// match only their own.
int kindClass(const CloudValue& v) {
    switch (v.type()) {
        case CloudValueType::Integer:
        case CloudValueType::Double:
            return 2;
        default:
            return int(v.type()) + 10;
    }
}

bool isNan(const CloudValue& v) { return v.isDouble() && std::isnan(v.toDouble()); }

// Equal relies on compare() alone. The range operators first require the same class and no NaN on
// either side, so a text value never passes a numeric bound.
bool matches(const CloudFilter& f, const CloudValue& v) {
    if (f.op == CloudFilterOp::Equal) return v.compare(f.value) == 0;
    if (kindClass(v) != kindClass(f.value) || isNan(v) || isNan(f.value)) return false;
    const auto c = v.compare(f.value);
    switch (f.op) {
        case CloudFilterOp::Less:
            return c < 0;
        case CloudFilterOp::LessOrEqual:
            return c <= 0;
        case CloudFilterOp::Greater:
            return c > 0;
        case CloudFilterOp::GreaterOrEqual:
            return c >= 0;
        case CloudFilterOp::Equal:
            break;
    }
    return false;
}

// The ordered values of one document; the id slot holds the id as text.
struct Keyed {
    size_t index;
    std::vector<CloudValue> keys;
};

// Returns false when an ordered field is missing; out may then be partly filled and must not be
// used.
bool keysOf(const std::vector<CloudOrder>& orders, const QString& id, const CloudMap& data,
            std::vector<CloudValue>& out) {
    out.clear();
    out.reserve(orders.size());
    for (const auto& o : orders) {
        if (isIdField(o.field)) {
            out.emplace_back(id);
            continue;
        }
        const CloudValue* v = data.findPath(o.field);
        if (!v) return false;
        out.push_back(*v);
    }
    return true;
}

// Both lists need one key per order. Descending flips the result: 9 against 7 becomes less, so 9
// comes first.
std::strong_ordering compareKeys(const std::vector<CloudOrder>& orders,
                                 const std::vector<CloudValue>& a,
                                 const std::vector<CloudValue>& b) {
    for (size_t i = 0; i < orders.size(); ++i) {
        auto r = a[i].compare(b[i]);
        if (r == 0) continue;
        if (orders[i].direction == CloudDirection::Descending)
            r = r < 0 ? std::strong_ordering::greater : std::strong_ordering::less;
        return r;
    }
    return std::strong_ordering::equal;
}

}  // namespace

void validate(const CloudQueryShape& q) {
    cloud_path::requireCollection(q.collectionPath);
    if (!q.startAfter) return;
    std::vector<CloudValue> keys;
    const auto orders = effectiveOrders(q);
    if (!keysOf(orders, q.startAfter->id, q.startAfter->data, keys))
        throw CloudError(
            CloudErrorCode::InvalidArgument,
            QStringLiteral("The start-after document \"%1\" has no value for an ordered field")
                .arg(q.startAfter->path));
}

void validateChanged(const CloudChangedQuery& q) {
    cloud_path::requireCollection(q.collectionPath);
    if (q.limit < 0 || q.limit > kMaxChangedLimit)
        throw CloudError(
            CloudErrorCode::InvalidArgument,
            QStringLiteral("A page of changed documents holds 0 to %1").arg(kMaxChangedLimit));
    if (q.startAfter && q.startAfter->second.isEmpty())
        throw CloudError(CloudErrorCode::InvalidArgument,
                         QStringLiteral("A changed-documents cursor needs an id"));
}

std::vector<size_t> evaluate(const CloudQueryShape& q, const std::vector<Candidate>& candidates) {
    const auto orders = effectiveOrders(q);
    std::vector<CloudValue> cursor;
    // A cursor that lacks an ordered field counts as no cursor here; validate() is what reports
    // it.
    const bool hasCursor =
        q.startAfter && keysOf(orders, q.startAfter->id, q.startAfter->data, cursor);

    std::vector<Keyed> hits;
    std::vector<CloudValue> keys;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const Candidate& c = candidates[i];
        bool ok = true;
        for (const auto& f : q.filters) {
            if (isIdField(f.field)) {
                ok = matches(f, CloudValue(c.id));
            } else {
                const CloudValue* v = c.data->findPath(f.field);
                ok = v && matches(f, *v);
            }
            if (!ok) break;
        }
        // A document without an ordered field is left out even when it passes the filters.
        if (!ok || !keysOf(orders, c.id, *c.data, keys)) continue;
        // Equal keys are dropped too, so the page starts after the cursor document, not on it.
        if (hasCursor && compareKeys(orders, keys, cursor) <= 0) continue;
        hits.push_back(Keyed{i, keys});
    }
    const auto less = [&](const Keyed& a, const Keyed& b) {
        return compareKeys(orders, a.keys, b.keys) < 0;
    };
    // A limit of 0 gives an empty result. With more hits than n, only the first n need to be in
    // order, which partial_sort does without sorting the rest.
    const size_t n = q.limit ? std::min(hits.size(), size_t(*q.limit)) : hits.size();
    if (n < hits.size())
        std::partial_sort(hits.begin(), hits.begin() + qsizetype(n), hits.end(), less);
    else
        std::sort(hits.begin(), hits.end(), less);
    std::vector<size_t> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(hits[i].index);
    return out;
}

}  // namespace korvanta::platform::cloud_query
