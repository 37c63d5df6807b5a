/*
 * Works out what the drawer should hold and how far the count is off, and maps shifts and their
 * cash moves to and from JSON. Expected cash is the opening float plus cash sales plus moves in,
 * less moves out. The difference uses the cash sales stored on the shift, so copyWith has to store
 * them before cashDifference means anything for a close. Reading is lenient except for the shift's
 * id and opening time.
 */
#include "app/domain/models/cash_shift.h"

#include <algorithm>
#include <limits>

#include "platform/json/json.h"

namespace korvanta {

namespace json = platform::json;
using platform::jsonDouble;
using platform::jsonText;

namespace {

// A plain cast would wrap a stored count too big for int; 3000000000 becomes 2147483647 instead of
// a negative number.
int toIntClamped(qint64 v) {
    return int(
        std::clamp<qint64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

Json optTextJson(const std::optional<QString>& v) { return v ? jsonText(*v) : Json(nullptr); }
Json optDateJson(const std::optional<DateTime>& v) {
    return v ? jsonText(v->toIso()) : Json(nullptr);
}
Json optDoubleJson(const std::optional<double>& v) { return v ? jsonDouble(*v) : Json(nullptr); }

// A text that must be a text when present; unreadable dates read as none.
std::optional<DateTime> optLenientTextDate(const Json& map, const char* key) {
    const auto text = json::optText(map, key);
    if (!text) return std::nullopt;
    return DateTime::tryParse(*text);
}

}  // namespace

// This form is not for storage: fromWire does not know "CashMoveKind.cashOut" and would read it as
// cashIn.
QString toString(CashMoveKind kind) {
    return QStringLiteral("CashMoveKind.") +
           QLatin1String(json::enumName(kind, kCashMoveKindNames));
}

QString cashMoveKindLabel(CashMoveKind kind) {
    return kind == CashMoveKind::cashOut ? QStringLiteral("เบิกออก") : QStringLiteral("ใส่เข้า");
}

namespace CashMoveKindX {
// Case and outer spaces are ignored, so " OUT " is a cashOut. Any other text, the empty one
// included, reads as cashIn and therefore counts towards the expected cash.
CashMoveKind fromWire(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t == u"out" || t == u"cashout" || t == u"cash_out") return CashMoveKind::cashOut;
    return CashMoveKind::cashIn;
}
// Keep these two words among those fromWire accepts, or stored moves change direction when read
// back.
const char* wire(CashMoveKind kind) { return kind == CashMoveKind::cashOut ? "out" : "in"; }
}  // namespace CashMoveKindX

// ---- CashMove ----------------------------------------------------------------

Json CashMove::toJson() const {
    Json m = Json::object();
    m["id"] = jsonText(id);
    m["at"] = jsonText(at.toIso());
    m["amount"] = jsonDouble(amount);
    m["kind"] = CashMoveKindX::wire(kind);
    m["note"] = jsonText(note);
    m["staffId"] = jsonText(staffId);
    m["staffName"] = jsonText(staffName);
    return m;
}

CashMove CashMove::fromJson(const Json& map, const DateTime& now) {
    CashMove m;
    m.id = json::textOr(map, "id");
    const Json* at = json::field(map, "at");
    // The value is turned into text first, so an "at" of another type goes through the same parse
    // and fallback to now.
    m.at = DateTime::tryParse(at ? platform::jsonTextForm(*at) : QString()).value_or(now);
    m.amount = json::numberOr(map, "amount", 0);
    m.kind = CashMoveKindX::fromWire(json::textOr(map, "kind"));
    m.note = json::textOr(map, "note");
    m.staffId = json::textOr(map, "staffId");
    m.staffName = json::textOr(map, "staffName");
    return m;
}

// ---- CashShift ---------------------------------------------------------------

CashShift CashShift::copyWith(const Changes& c) const {
    // Fields that are optional on the shift take over the whole optional, and plain ones take its
    // value. With no way to pass "clear", this method cannot unset anything.
    CashShift s = *this;
    if (c.closedAt) s.closedAt = c.closedAt;
    if (c.closedById) s.closedById = c.closedById;
    if (c.closedByName) s.closedByName = c.closedByName;
    if (c.closingCashCounted) s.closingCashCounted = c.closingCashCounted;
    if (c.note) s.note = *c.note;
    if (c.salesTotal) s.salesTotal = *c.salesTotal;
    if (c.salesCount) s.salesCount = *c.salesCount;
    if (c.cashSales) s.cashSales = *c.cashSales;
    if (c.promptPaySales) s.promptPaySales = *c.promptPaySales;
    if (c.otherSales) s.otherSales = *c.otherSales;
    if (c.voidedCount) s.voidedCount = *c.voidedCount;
    if (c.voidedTotal) s.voidedTotal = *c.voidedTotal;
    // The list is replaced, not extended: to add a move, pass the old moves together with the new
    // one, oldest first.
    if (c.cashMoves) s.cashMoves = *c.cashMoves;
    return s;
}

double CashShift::cashInTotal() const {
    double sum = 0;
    for (const auto& m : cashMoves)
        if (m.kind == CashMoveKind::cashIn) sum += m.amount;
    return sum;
}

double CashShift::cashOutTotal() const {
    double sum = 0;
    for (const auto& m : cashMoves)
        if (m.kind == CashMoveKind::cashOut) sum += m.amount;
    return sum;
}

double CashShift::expectedCash() const {
    // With an opening float of 1000, cash sales of 2500, 300 put in and 500 taken out, the drawer
    // should hold 3300.
    return (openingCash + cashSales) + cashInTotal() - cashOutTotal();
}

// The stored cashSales is left out altogether, so live sales are not counted twice once the shift
// carries its own figure. Keep the formula in step with expectedCash, or the close sheet and the
// closed shift will disagree.
double CashShift::expectedCashWithLiveSales(double liveCashSales) const {
    return (openingCash + liveCashSales) + cashInTotal() - cashOutTotal();
}

std::optional<double> CashShift::cashDifference() const {
    // Tests whether a count exists, not its value: a drawer counted at 0 still yields a
    // difference.
    if (!closingCashCounted) return std::nullopt;
    // Negative means cash is short: 3250 counted against 3300 expected gives -50.
    return *closingCashCounted - expectedCash();
}

Json CashShift::toJson() const {
    Json m = Json::object();
    m["id"] = jsonText(id);
    m["storeId"] = jsonText(storeId);
    m["openedById"] = jsonText(openedById);
    m["openedByName"] = jsonText(openedByName);
    m["openedAt"] = jsonText(openedAt.toIso());
    m["openingCash"] = jsonDouble(openingCash);
    // The closing fields are written as null while the shift is open, so their keys are present
    // either way.
    m["closedAt"] = optDateJson(closedAt);
    m["closedById"] = optTextJson(closedById);
    m["closedByName"] = optTextJson(closedByName);
    m["closingCashCounted"] = optDoubleJson(closingCashCounted);
    m["note"] = jsonText(note);
    m["salesTotal"] = jsonDouble(salesTotal);
    m["salesCount"] = salesCount;
    m["cashSales"] = jsonDouble(cashSales);
    m["promptPaySales"] = jsonDouble(promptPaySales);
    m["otherSales"] = jsonDouble(otherSales);
    m["voidedCount"] = voidedCount;
    m["voidedTotal"] = jsonDouble(voidedTotal);
    Json moves = Json::array();
    for (const auto& mv : cashMoves) moves.push_back(mv.toJson());
    m["cashMoves"] = std::move(moves);
    return m;
}

CashShift CashShift::fromJson(const Json& map, const DateTime& now) {
    CashShift s;
    s.id = json::requireText(map, "id");
    s.storeId = json::textOr(map, "storeId");
    s.openedById = json::textOr(map, "openedById");
    s.openedByName = json::textOr(map, "openedByName");
    s.openedAt = json::requireDate(map, "openedAt");
    s.openingCash = json::numberOr(map, "openingCash", 0);
    // An unreadable closing time reads as none, leaving closedAt as it is on an open shift.
    s.closedAt = optLenientTextDate(map, "closedAt");
    s.closedById = json::optText(map, "closedById");
    s.closedByName = json::optText(map, "closedByName");
    s.closingCashCounted = json::optNumber(map, "closingCashCounted");
    s.note = json::textOr(map, "note");
    s.salesTotal = json::numberOr(map, "salesTotal", 0);
    s.salesCount = toIntClamped(json::jsonIntOr(map, "salesCount", 0));
    s.cashSales = json::numberOr(map, "cashSales", 0);
    s.promptPaySales = json::numberOr(map, "promptPaySales", 0);
    s.otherSales = json::numberOr(map, "otherSales", 0);
    s.voidedCount = toIntClamped(json::jsonIntOr(map, "voidedCount", 0));
    s.voidedTotal = json::numberOr(map, "voidedTotal", 0);
    // A damaged move is dropped; the rest of the shift still reads.
    const Json* moves = json::field(map, "cashMoves");
    // A missing list, or a value that is not a list, leaves the shift without moves.
    if (moves && moves->is_array()) {
        for (const auto& e : *moves) {
            if (!e.is_object()) continue;
            // Only format errors are swallowed here; any other exception leaves the reader and no
            // shift is returned.
            try {
                s.cashMoves.append(CashMove::fromJson(e, now));
            } catch (const platform::FormatError&) {
            }
        }
    }
    return s;
}

}  // namespace korvanta
