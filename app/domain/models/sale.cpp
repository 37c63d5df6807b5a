/*
 * Turns sales and their return details into JSON and back, makes changed copies of a sale, and
 * derives figures and permissions from a bill. Loading is strict about what a bill cannot do
 * without, such as its lines and total, and gives fallbacks to much of the rest. The service and
 * retail figures rest on sumNet, which adds up the lines chosen by a predicate. forTaxFiling
 * builds a reduced bill from the same parts and passes it through copyWith, so the sale it is
 * called on stays unchanged.
 */
#include "app/domain/models/sale.h"

#include <algorithm>

#include "app/domain/models/money.h"
#include "platform/json/json.h"

namespace korvanta {

using namespace platform;

namespace {

// Marked noreturn so that callers can go on to use the value as the expected type right after the
// check.
[[noreturn]] void wrongType(const char* key, const char* expected, const Json& v) {
    throw FormatError(
        QStringLiteral("%1: expected %2, got %3")
            .arg(QLatin1String(key), QLatin1String(expected), QLatin1String(jsonTypeName(v))));
}

// These three helpers write null for an unset value, which keeps the key in the output. toJson
// uses them for the member, cancellation and buyer fields.
Json optTextJson(const std::optional<QString>& v) { return v ? jsonText(*v) : Json(nullptr); }
Json optIntJson(const std::optional<qint64>& v) { return v ? Json(*v) : Json(nullptr); }
Json optDateJson(const std::optional<DateTime>& v) {
    return v ? jsonText(v->toIso()) : Json(nullptr);
}

// Present values must be text; text that does not parse reads as none.
std::optional<DateTime> typedLenientDate(const Json& map, const char* key) {
    const Json* v = json::field(map, key);
    if (!v) return std::nullopt;
    // A number or list under a date key is an error, whereas unreadable text only loses the date.
    if (!v->is_string()) wrongType(key, "text", *v);
    return DateTime::tryParse(qstr(v->get_ref<const std::string&>()));
}

// Every element must be a map; required lists fail when missing.
template <typename T>
QList<T> mapList(const Json& map, const char* key, bool required) {
    // Loads a list through T::fromJson, in stored order. One bad element throws and no partial
    // list is returned, so a bill cannot silently lose a line or a payment.
    QList<T> out;
    const Json* v = json::field(map, key);
    if (!v) {
        // Sale::fromJson asks for lines as required, while a bill without a payments key loads
        // with no payments.
        if (required)
            throw FormatError(QStringLiteral("%1: required list missing").arg(QLatin1String(key)));
        return out;
    }
    if (!v->is_array()) wrongType(key, "list", *v);
    out.reserve(qsizetype(v->size()));
    for (const auto& e : *v) {
        if (!e.is_object()) wrongType(key, "list of maps", e);
        out.append(T::fromJson(e));
    }
    return out;
}

// A list whose non-text elements are dropped.
QStringList textsOnly(const Json& map, const char* key) {
    QStringList out;
    const Json* v = json::field(map, key);
    if (!v) return out;
    // Only the elements are treated leniently. A value that is not a list at all still throws.
    if (!v->is_array()) wrongType(key, "list", *v);
    for (const auto& e : *v)
        if (e.is_string()) out.append(qstr(e.get_ref<const std::string&>()));
    return out;
}

QMap<QString, double> quantityMap(const Json& map, const char* key) {
    QMap<QString, double> out;
    const Json m = json::mapOr(map, key);
    for (auto it = m.begin(); it != m.end(); ++it) {
        // Unlike the stray texts dropped by textsOnly, a quantity that is not a number fails the
        // load.
        if (!it->is_number()) wrongType(key, "map of numbers", *it);
        out.insert(qstr(it.key()), it->get<double>());
    }
    return out;
}

qint64 requireIntFromNumber(const Json& map, const char* key) {
    auto v = json::optIntFromNumber(map, key);
    if (!v)
        throw FormatError(QStringLiteral("%1: required number missing").arg(QLatin1String(key)));
    return *v;
}

// The predicate is a plain function pointer, so it takes either a named function or a lambda that
// captures nothing. With no matching line the sum is 0.
double sumNet(const SaleLines& lines, bool (*pick)(const CartLine&)) {
    double s = 0;
    for (const auto& l : lines)
        if (pick(l)) s += l.netAmount();
    return s;
}

// Counter-service lines that tax filing leaves out: service lines, and fee
// lines that carry no VAT.
bool droppedFromTaxFiling(const CartLine& l) {
    // Three cases: a service line that is not a fee is dropped, a fee line marked vatExempt is
    // dropped, and a fee line without that mark stays in the filing. Lines outside the service are
    // never dropped.
    return l.isShopService() && !(l.isShopServiceFee() && !l.vatExempt);
}

}  // namespace

QString saleStatusText(SaleStatus s) {
    return QStringLiteral("SaleStatus.") + QLatin1String(json::enumName(s, kSaleStatusNames));
}

// ---- SaleReturnInfo ---------------------------------------------------------

Json SaleReturnInfo::toJson() const {
    Json m = Json::object();
    m["sourceSaleId"] = jsonText(sourceSaleId);
    m["sourceReceiptNo"] = jsonText(sourceReceiptNo);
    m["sourceDate"] = jsonText(sourceDate.toIso());
    m["reason"] = jsonText(reason);
    m["requestHash"] = jsonText(requestHash);
    // The three cent amounts are stored as integers, so they do not pass through jsonDouble like
    // the amounts of a sale.
    m["originalNetCents"] = originalNetCents;
    m["previousCreditNetCents"] = previousCreditNetCents;
    m["creditNetCents"] = creditNetCents;
    m["taxDocument"] = taxDocument;
    m["issuerName"] = jsonText(issuerName);
    m["issuerAddress"] = jsonText(issuerAddress);
    m["issuerTaxId"] = jsonText(issuerTaxId);
    m["issuerBranch"] = jsonText(issuerBranch);
    m["caseId"] = jsonText(caseId);
    m["paymentReference"] = jsonText(paymentReference);
    m["restockLineIds"] = jsonTextList(restockLineIds);
    return m;
}

SaleReturnInfo SaleReturnInfo::fromJson(const Json& map) {
    SaleReturnInfo r;
    r.sourceSaleId = json::requireText(map, "sourceSaleId");
    r.sourceReceiptNo = json::requireText(map, "sourceReceiptNo");
    r.reason = json::requireText(map, "reason");
    r.requestHash = json::requireText(map, "requestHash");
    r.sourceDate = json::requireDate(map, "sourceDate");
    // These amounts have no fallback: a missing one throws, so that it cannot be mistaken for a
    // real 0.
    r.originalNetCents = requireIntFromNumber(map, "originalNetCents");
    r.previousCreditNetCents = requireIntFromNumber(map, "previousCreditNetCents");
    r.creditNetCents = requireIntFromNumber(map, "creditNetCents");
    const Json* tax = json::field(map, "taxDocument");
    // Only a JSON true counts. A missing key, the number 1 or the text "true" all read as false.
    r.taxDocument = tax && tax->is_boolean() && tax->get<bool>();
    r.issuerName = json::requireText(map, "issuerName");
    r.issuerAddress = json::requireText(map, "issuerAddress");
    r.issuerTaxId = json::requireText(map, "issuerTaxId");
    r.issuerBranch = json::requireText(map, "issuerBranch");
    // From here on the fields may be missing, unlike the source, reason and issuer fields above.
    r.caseId = json::textOr(map, "caseId");
    r.paymentReference = json::textOr(map, "paymentReference");
    r.restockLineIds = json::textList(map, "restockLineIds");
    return r;
}

// ---- Sale -------------------------------------------------------------------

Json Sale::toJson() const {
    Json m = Json::object();
    m["id"] = jsonText(id);
    m["storeId"] = jsonText(storeId);
    m["soldBy"] = jsonText(soldBy);
    m["createdAt"] = jsonText(createdAt.toIso());
    Json ls = Json::array();
    for (const auto& l : lines) ls.push_back(l.toJson());
    m["lines"] = std::move(ls);
    m["subtotal"] = jsonDouble(subtotal);
    m["discount"] = jsonDouble(discount);
    m["vatAmount"] = jsonDouble(vatAmount);
    m["total"] = jsonDouble(total);
    Json ps = Json::array();
    for (const auto& p : payments) ps.push_back(p.toJson());
    m["payments"] = std::move(ps);
    m["change"] = jsonDouble(change);
    m["receiptNo"] = jsonText(receiptNo);
    m["memberId"] = optTextJson(memberId);
    m["memberPhone"] = optTextJson(memberPhone);
    m["memberName"] = optTextJson(memberName);
    m["memberPointsEarned"] = optIntJson(memberPointsEarned);
    m["memberPointsBalance"] = optIntJson(memberPointsBalance);
    m["status"] = json::enumName(status, kSaleStatusNames);
    m["cancelReason"] = optTextJson(cancelReason());
    m["cancelledAt"] = optDateJson(cancelledAt());
    m["buyerName"] = optTextJson(buyerName());
    m["buyerTaxId"] = optTextJson(buyerTaxId());
    m["buyerAddress"] = optTextJson(buyerAddress());
    m["buyerPhone"] = optTextJson(buyerPhone());
    m["cloudSynced"] = cloudSynced;
    m["stockApplied"] = stockApplied;
    m["receiptPrinted"] = receiptPrinted;
    // From here on a key is written only when its field is set or its list is not empty, so an
    // ordinary bill stays short. For the two print flags, a stored false is different from no key.
    if (printPromptPayQr) m["printPromptPayQr"] = *printPromptPayQr;
    if (printTransferQr) m["printTransferQr"] = *printTransferQr;
    if (!merchantReceiptQrs.isEmpty()) m["merchantReceiptQrs"] = jsonTextList(merchantReceiptQrs);
    if (!receiptImageQrChannelIds.isEmpty())
        m["receiptImageQrChannelIds"] = jsonTextList(receiptImageQrChannelIds);
    if (courierId()) m["courierId"] = jsonText(*courierId());
    if (courierName()) m["courierName"] = jsonText(*courierName());
    if (deliveryCommission()) m["deliveryCommission"] = jsonDouble(*deliveryCommission());
    if (issuedCouponCode()) m["issuedCouponCode"] = jsonText(*issuedCouponCode());
    if (issuedCouponDiscount()) m["issuedCouponDiscount"] = jsonDouble(*issuedCouponDiscount());
    if (issuedCouponExpiresAt())
        m["issuedCouponExpiresAt"] = jsonText(issuedCouponExpiresAt()->toIso());
    if (issuedCouponRedeemMin()) m["issuedCouponRedeemMin"] = jsonDouble(*issuedCouponRedeemMin());
    if (redeemedCouponCode()) m["redeemedCouponCode"] = jsonText(*redeemedCouponCode());
    if (returnInfo) m["returnInfo"] = returnInfo->toJson();
    // Written as an object from map key to quantity, the shape quantityMap reads back.
    if (!returnedQuantities.isEmpty()) {
        Json q = Json::object();
        for (auto it = returnedQuantities.cbegin(); it != returnedQuantities.cend(); ++it)
            q[it.key().toStdString()] = jsonDouble(it.value());
        m["returnedQuantities"] = std::move(q);
    }
    if (!refundDocumentIds.isEmpty()) m["refundDocumentIds"] = jsonTextList(refundDocumentIds);
    return m;
}

Sale Sale::fromJson(const Json& map) {
    Sale s;
    s.id = json::requireText(map, "id");
    // A bill stored without a receipt number uses its id instead, which is why the id has to be
    // read first.
    s.receiptNo = json::optText(map, "receiptNo").value_or(s.id);
    s.storeId = json::requireText(map, "storeId");
    s.soldBy = json::requireText(map, "soldBy");
    s.createdAt = json::requireDate(map, "createdAt");
    s.lines = mapList<CartLine>(map, "lines", true);
    // Subtotal and total must be present, while discount, VAT and change fall back to 0.
    s.subtotal = json::requireNumber(map, "subtotal");
    s.discount = json::numberOr(map, "discount", 0);
    s.vatAmount = json::numberOr(map, "vatAmount", 0);
    s.total = json::requireNumber(map, "total");
    s.payments = mapList<PaymentSplit>(map, "payments", false);
    s.change = json::numberOr(map, "change", 0);
    s.memberId = json::optText(map, "memberId");
    s.memberPhone = json::optText(map, "memberPhone");
    s.memberName = json::optText(map, "memberName");
    s.memberPointsEarned = json::optIntFromNumber(map, "memberPointsEarned");
    s.memberPointsBalance = json::optIntFromNumber(map, "memberPointsBalance");
    s.status = json::enumOr(map, "status", kSaleStatusNames, SaleStatus::active);
    s.setCancelReason(json::optText(map, "cancelReason"));
    s.setCancelledAt(typedLenientDate(map, "cancelledAt"));
    s.setBuyerName(json::optText(map, "buyerName"));
    s.setBuyerTaxId(json::optText(map, "buyerTaxId"));
    s.setBuyerAddress(json::optText(map, "buyerAddress"));
    s.setBuyerPhone(json::optText(map, "buyerPhone"));
    s.cloudSynced = json::flagOr(map, "cloudSynced", false);
    s.stockApplied = json::flagOr(map, "stockApplied", false);
    s.receiptPrinted = json::flagOr(map, "receiptPrinted", false);
    // Read as optional so that "not set" survives a load and save. A fallback of false would make
    // toJson write a key that was not there before.
    s.printPromptPayQr = json::optFlag(map, "printPromptPayQr");
    s.printTransferQr = json::optFlag(map, "printTransferQr");
    // A stray non-text payload is dropped rather than losing the whole bill.
    s.merchantReceiptQrs = textsOnly(map, "merchantReceiptQrs");
    s.receiptImageQrChannelIds = textsOnly(map, "receiptImageQrChannelIds");
    s.setCourierId(json::optText(map, "courierId"));
    s.setCourierName(json::optText(map, "courierName"));
    s.setDeliveryCommission(json::optNumber(map, "deliveryCommission"));
    s.setIssuedCouponCode(json::optText(map, "issuedCouponCode"));
    s.setIssuedCouponDiscount(json::optNumber(map, "issuedCouponDiscount"));
    s.setIssuedCouponExpiresAt(typedLenientDate(map, "issuedCouponExpiresAt"));
    s.setIssuedCouponRedeemMin(json::optNumber(map, "issuedCouponRedeemMin"));
    s.setRedeemedCouponCode(json::optText(map, "redeemedCouponCode"));
    // A value that is not a map is ignored and the sale loads as an ordinary one. A map that lacks
    // a required field still fails the whole sale.
    if (const Json* r = json::field(map, "returnInfo"); r && r->is_object())
        s.returnInfo = std::make_shared<const SaleReturnInfo>(SaleReturnInfo::fromJson(*r));
    s.returnedQuantities = quantityMap(map, "returnedQuantities");
    s.refundDocumentIds = json::textList(map, "refundDocumentIds");
    return s;
}

// An unset change means "keep", so this method cannot empty an optional field, with the member
// fields under clearMember as the exception. Fields without a counterpart here, such as returnInfo
// and the coupon data, come over unchanged from the copy.
Sale Sale::copyWith(const SaleChanges& c) const {
    Sale s = *this;
    if (c.lines) s.lines = *c.lines;
    if (c.subtotal) s.subtotal = *c.subtotal;
    if (c.discount) s.discount = *c.discount;
    if (c.vatAmount) s.vatAmount = *c.vatAmount;
    if (c.total) s.total = *c.total;
    if (c.payments) s.payments = *c.payments;
    if (c.change) s.change = *c.change;
    // Clearing wins: member values given in the same change set are ignored.
    if (c.clearMember) {
        s.memberId.reset();
        s.memberPhone.reset();
        s.memberName.reset();
        s.memberPointsEarned.reset();
        s.memberPointsBalance.reset();
    } else {
        // Points figures belong to the member; moving the bill drops them.
        if (c.memberId && c.memberId != memberId) {
            // The comparison is with the member of the original sale. Setting the same id again
            // keeps the points, while a different id, or a first id on a bill without a member,
            // empties them.
            s.memberPointsEarned.reset();
            s.memberPointsBalance.reset();
        }
        if (c.memberId) s.memberId = c.memberId;
        if (c.memberPhone) s.memberPhone = c.memberPhone;
        if (c.memberName) s.memberName = c.memberName;
    }
    if (c.status) s.status = *c.status;
    if (c.cancelReason) s.setCancelReason(c.cancelReason);
    if (c.cancelledAt) s.setCancelledAt(c.cancelledAt);
    if (c.buyerName) s.setBuyerName(c.buyerName);
    if (c.buyerTaxId) s.setBuyerTaxId(c.buyerTaxId);
    if (c.buyerAddress) s.setBuyerAddress(c.buyerAddress);
    if (c.buyerPhone) s.setBuyerPhone(c.buyerPhone);
    if (c.cloudSynced) s.cloudSynced = *c.cloudSynced;
    if (c.stockApplied) s.stockApplied = *c.stockApplied;
    if (c.receiptPrinted) s.receiptPrinted = *c.receiptPrinted;
    if (c.returnedQuantities) s.returnedQuantities = *c.returnedQuantities;
    if (c.refundDocumentIds) s.refundDocumentIds = *c.refundDocumentIds;
    return s;
}

double Sale::shopServiceTotal() const {
    // Asked of every sale by the reports: most have no service line to decode.
    if (!lines.hasShopService()) return 0;
    // Fee lines that count as shop service are included, even those that forTaxFiling keeps, so
    // this sum can be larger than the amount removed there.
    return sumNet(lines, [](const CartLine& l) { return l.isShopService(); });
}

// Judged by amount and not by the presence of lines: service lines that net to zero give false.
// canEditBill therefore looks at the lines themselves.
bool Sale::hasShopService() const { return shopServiceTotal() > money::kEpsilon; }

double Sale::retailTotal() const {
    const double s = shopServiceTotal();
    // With nothing to take off, the stored total is returned untouched.
    if (s <= 0) return total;
    // A total of 500 with 120 of service lines gives 380. The floor at 0 covers a bill whose total
    // is smaller than its service lines, for example after a discount on the whole bill.
    return std::max(0.0, total - s);
}

// Returns the bill without the dropped service lines, with the payments reduced in proportion.
// Take a total of 1000 with 300 dropped: the new total is 700 and the share 0.7, so payments of
// 600 and 400 become 420 and 280.
Sale Sale::forTaxFiling() const {
    if (!hasShopService()) return *this;
    QList<CartLine> kept;
    for (const auto& l : lines)
        if (!droppedFromTaxFiling(l)) kept.append(l);
    // Uses the same predicate as the loop above. If the two differed, the remaining lines would no
    // longer match the reduced totals.
    const double removed = sumNet(lines, droppedFromTaxFiling);
    const double newTotal = std::max(0.0, total - removed);
    // A total of about zero or below gives a share of 0, which avoids dividing by zero or scaling
    // by a meaningless ratio.
    const double share = total > money::kEpsilon ? newTotal / total : 0.0;
    QList<PaymentSplit> scaled;
    for (const auto& p : payments) {
        // Starts from an empty split and takes over only method, label and amount. Other payment
        // details, such as edc, are not carried into the filing copy.
        PaymentSplit n;
        n.method = p.method;
        n.label = p.label;
        // The scaled amount is not rounded here, so it may have fractions smaller than a cent.
        n.amount = p.amount * share;
        scaled.append(n);
    }
    // Discount and VAT are not named in this change set, so copyWith keeps them at their original
    // values.
    if (!kept.isEmpty())
        return copyWith({.lines = kept,
                         .subtotal = std::max(0.0, subtotal - removed),
                         .total = newTotal,
                         .payments = scaled});
    // When no line is left, the bill is still returned, with its id, receipt number and date but
    // zero amounts. The empty lists are set values, which copyWith applies; leaving them out would
    // keep the original lines and payments.
    return copyWith({.lines = QList<CartLine>{},
                     .subtotal = 0.0,
                     .discount = 0.0,
                     .vatAmount = 0.0,
                     .total = 0.0,
                     .payments = QList<PaymentSplit>{}});
}

// On an ordinary sale this holds for each line. On a return it holds only for lines whose id is
// listed for restocking, so goods that were refunded but not put back do not reverse their cost.
bool Sale::reversesCost(const CartLine& line) const {
    return !returnInfo || returnInfo->restockLineIds.contains(line.lineId);
}

// Needs both a code that is more than blanks and a discount above 0. A code stored without a
// discount does not count.
bool Sale::hasIssuedCoupon() const {
    return !issuedCouponCode().value_or(QString()).trimmed().isEmpty() &&
           issuedCouponDiscount().value_or(0) > 0;
}

// A single obstacle is enough to lock the bill, and the order of the checks does not affect the
// answer.
bool Sale::canEditBill() const {
    if (status == SaleStatus::voided) return false;
    // This sale is itself a return document. The next check covers the other side, a sale that
    // already has refund documents against it.
    if (returnInfo) return false;
    if (!refundDocumentIds.isEmpty()) return false;
    // Any service line locks the bill, even one with a net amount of 0, which hasShopService would
    // not report.
    for (const auto& l : lines)
        if (l.isShopService()) return false;
    for (const auto& p : payments)
        if (p.edc) return false;
    return true;
}

// Compares selected fields, not the whole record. Lines, payments, discount and buyer data are
// left out, so two bills that differ only there are equal, and a caller looking for such edits has
// to compare those fields itself. The total is compared through money::equals instead of ==.
bool Sale::operator==(const Sale& o) const {
    return id == o.id && receiptNo == o.receiptNo && storeId == o.storeId &&
           money::equals(total, o.total) && status == o.status && memberId == o.memberId &&
           cloudSynced == o.cloudSynced && createdAt == o.createdAt && returnInfo == o.returnInfo &&
           returnedQuantities == o.returnedQuantities && refundDocumentIds == o.refundDocumentIds;
}

}  // namespace korvanta
