/*
 * Turns the shop's bookkeeping records into JSON maps and back, and supplies the Thai wording for
 * their enums. Each toJson writes dates as ISO text and enum values by the names in the header's
 * tables, and the matching fromJson reads the same keys, so a key changed on one side must change
 * on the other. Absent fields generally take a fallback; a purchase-tax entry without a usable
 * invoice date and a withdrawal with wrongly shaped lines fail instead. The helpers at the top
 * hold the fallback rules for dates and ids that several readers share. Nothing here keeps state
 * between calls.
 */
#include "app/domain/models/shop_books.h"

#include "app/domain/models/money.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"

namespace korvanta {

namespace json = platform::json;
using platform::jsonDouble;
using platform::jsonText;

namespace {

// The value's text form, whatever its kind, parsed leniently.
DateTime lenientOrNow(const Json& map, const char* key, const DateTime& now) {
    // An absent key and a text that tryParse rejects both end in now, so the caller cannot tell a
    // stored date from a filled-in one. Going through the text form keeps a value that is not a
    // JSON string from being a type error here: it is parsed like any other text or replaced by
    // now.
    const Json* v = json::field(map, key);
    if (!v) return now;
    return DateTime::tryParse(platform::jsonTextForm(*v)).value_or(now);
}

// A map without an id gets a fresh UUID on every decode, so reading the same stored map twice
// gives two different ids. Code that needs a stable id has to save the record after the first
// read.
QString idOrNewUuid(const Json& map) {
    const auto id = json::optText(map, "id");
    return id ? *id : platform::uuidV4();
}

// Joins the type's name and the value's table name: ExpenseCategory::rent becomes
// "ExpenseCategory.rent". The maps store only the bare "rent", so this text is not what enumOr is
// given to match. Taking the table by array reference lets N be deduced, so a table can grow
// without a length to update.
template <typename E, std::size_t N>
QString enumText(const char* type, E v, const std::pair<E, const char*> (&names)[N]) {
    return QLatin1String(type) + u'.' + QLatin1String(json::enumName(v, names));
}

// The bare table name, which toJson stores. The Json value copies the characters, so handing over
// a plain pointer is enough.
template <typename E, std::size_t N>
const char* nameOf(E v, const std::pair<E, const char*> (&names)[N]) {
    return json::enumName(v, names);
}

}  // namespace

QString toString(ExpenseCategory v) {
    return enumText("ExpenseCategory", v, kExpenseCategoryNames);
}
QString toString(ExpensePayMethod v) {
    return enumText("ExpensePayMethod", v, kExpensePayMethodNames);
}
QString toString(StockWithdrawReason v) {
    return enumText("StockWithdrawReason", v, kStockWithdrawReasonNames);
}
QString toString(AfterSalesType v) { return enumText("AfterSalesType", v, kAfterSalesTypeNames); }
QString toString(AfterSalesStatus v) {
    return enumText("AfterSalesStatus", v, kAfterSalesStatusNames);
}
QString toString(ShopNotificationType v) {
    return enumText("ShopNotificationType", v, kShopNotificationTypeNames);
}

// The switch has no default, which lets a compiler that checks enum switches point at a newly
// added category. `other` leaves by break and shares the final return with any number that is not
// a listed value.
QString expenseCategoryLabel(ExpenseCategory v) {
    switch (v) {
        case ExpenseCategory::rent:
            return QStringLiteral("ค่าเช่า");
        case ExpenseCategory::utilities:
            return QStringLiteral("ค่าน้ำ \u00B7 ค่าไฟ");
        case ExpenseCategory::wages:
            return QStringLiteral("ค่าแรง \u00B7 เงินเดือน");
        case ExpenseCategory::transport:
            return QStringLiteral("ค่าขนส่ง");
        case ExpenseCategory::supplies:
            return QStringLiteral("ของใช้ในร้าน");
        case ExpenseCategory::marketing:
            return QStringLiteral("ค่าโฆษณา");
        case ExpenseCategory::repair:
            return QStringLiteral("ซ่อมบำรุง");
        case ExpenseCategory::other:
            break;
    }
    return QStringLiteral("อื่นๆ");
}

QString expensePayMethodLabel(ExpensePayMethod v) {
    switch (v) {
        case ExpensePayMethod::cash:
            return QStringLiteral("เงินสด");
        case ExpensePayMethod::transfer:
            return QStringLiteral("โอน");
        case ExpensePayMethod::card:
            return QStringLiteral("บัตร");
        case ExpensePayMethod::other:
            break;
    }
    return QStringLiteral("อื่นๆ");
}

QString stockWithdrawReasonLabel(StockWithdrawReason v) {
    switch (v) {
        case StockWithdrawReason::storeUse:
            return QStringLiteral("ใช้ในร้าน");
        case StockWithdrawReason::sample:
            return QStringLiteral("ทดลอง / ชิม");
        case StockWithdrawReason::damage:
            return QStringLiteral("ของเสีย / ชำรุด");
        case StockWithdrawReason::giveaway:
            return QStringLiteral("ของแถมลูกค้า");
        case StockWithdrawReason::other:
            break;
    }
    return QStringLiteral("อื่นๆ");
}

QString afterSalesTypeLabel(AfterSalesType v) {
    switch (v) {
        case AfterSalesType::returnExchange:
            return QStringLiteral("คืน / แลกสินค้า");
        case AfterSalesType::warranty:
            return QStringLiteral("เคลมประกัน");
        case AfterSalesType::repair:
            return QStringLiteral("ส่งซ่อม");
        case AfterSalesType::complaint:
            return QStringLiteral("ร้องเรียน");
        // The general inquiry is also the label for a value outside the enum, in line with
        // fromJson, which falls back to the same type.
        case AfterSalesType::inquiry:
            break;
    }
    return QStringLiteral("สอบถาม");
}

QString afterSalesStatusLabel(AfterSalesStatus v) {
    switch (v) {
        case AfterSalesStatus::open:
            return QStringLiteral("รอดำเนินการ");
        case AfterSalesStatus::inProgress:
            return QStringLiteral("กำลังทำ");
        case AfterSalesStatus::done:
            return QStringLiteral("เสร็จแล้ว");
        // Shares the last return with values outside the enum, so such a status would read as
        // cancelled on screen, whereas fromJson falls back to open.
        case AfterSalesStatus::cancelled:
            break;
    }
    return QStringLiteral("ยกเลิก");
}

// ---- ShopExpense ---------------------------------------------------------------

Json ShopExpense::toJson() const {
    Json m = Json::object();
    m["id"] = jsonText(id);
    m["storeId"] = jsonText(storeId);
    m["title"] = jsonText(title);
    m["amount"] = jsonDouble(amount);
    // Dates are written as ISO text, the form that tryParse takes back on reading.
    m["spentAt"] = jsonText(spentAt.toIso());
    m["createdAt"] = jsonText(createdAt.toIso());
    m["category"] = nameOf(category, kExpenseCategoryNames);
    m["payMethod"] = nameOf(payMethod, kExpensePayMethodNames);
    m["note"] = jsonText(note);
    m["actor"] = jsonText(actor);
    return m;
}

// The caller passes the time in, so one decode uses a single instant: a map with neither date gets
// spentAt equal to createdAt, and a fixed now gives repeatable dates.
ShopExpense ShopExpense::fromJson(const Json& map, const DateTime& now) {
    ShopExpense e;
    e.id = idOrNewUuid(map);
    e.storeId = json::textOr(map, "storeId");
    e.title = json::textOr(map, "title");
    e.amount = json::numberOr(map, "amount", 0);
    e.spentAt = lenientOrNow(map, "spentAt", now);
    e.createdAt = lenientOrNow(map, "createdAt", now);
    // Both enum fallbacks equal the struct's member defaults, so an expense read from a bare map
    // has the same category and payment method as a newly constructed one. Change them together.
    e.category = json::enumOr(map, "category", kExpenseCategoryNames, ExpenseCategory::other);
    e.payMethod = json::enumOr(map, "payMethod", kExpensePayMethodNames, ExpensePayMethod::cash);
    e.note = json::textOr(map, "note");
    e.actor = json::textOr(map, "actor");
    return e;
}

// ---- PurchaseTaxEntry ----------------------------------------------------------

Json PurchaseTaxEntry::toJson() const {
    Json m = Json::object();
    m["id"] = jsonText(id);
    m["storeId"] = jsonText(storeId);
    m["supplierName"] = jsonText(supplierName);
    m["supplierTaxId"] = jsonText(supplierTaxId);
    m["invoiceNo"] = jsonText(invoiceNo);
    m["branchCode"] = jsonText(branchCode);
    m["description"] = jsonText(description);
    m["note"] = jsonText(note);
    m["amountExVat"] = jsonDouble(amountExVat);
    m["vatAmount"] = jsonDouble(vatAmount);
    m["amountNonVat"] = jsonDouble(amountNonVat);
    m["invoiceDate"] = jsonText(invoiceDate.toIso());
    // An entry with no creation time still writes the key, with null as its value, so the map has
    // the same set of keys for every entry.
    m["createdAt"] = createdAt ? jsonText(createdAt->toIso()) : Json(nullptr);
    m["isCreditNote"] = isCreditNote;
    return m;
}

// Stricter than the other readers here: it takes no now, and it makes no UUID when the id is
// absent. The invoice date is the one field without a fallback, since a filled-in date would place
// the invoice on a day nobody wrote down.
PurchaseTaxEntry PurchaseTaxEntry::fromJson(const Json& map) {
    PurchaseTaxEntry e;
    e.id = json::textOr(map, "id");
    e.storeId = json::textOr(map, "storeId");
    e.invoiceDate = json::requireDate(map, "invoiceDate");
    e.supplierName = json::textOr(map, "supplierName");
    e.supplierTaxId = json::textOr(map, "supplierTaxId");
    e.invoiceNo = json::textOr(map, "invoiceNo");
    e.branchCode = json::textOr(map, "branchCode");
    e.description = json::textOr(map, "description");
    e.amountExVat = json::numberOr(map, "amountExVat", 0);
    e.vatAmount = json::numberOr(map, "vatAmount", 0);
    e.amountNonVat = json::numberOr(map, "amountNonVat", 0);
    // Only a JSON true marks a credit note; an absent key, the number 1 or the text "true" all
    // read as false. The order of the tests matters: the pointer is checked before it is used, and
    // the kind before get<bool>, which throws on a value that is not boolean.
    const Json* credit = json::field(map, "isCreditNote");
    e.isCreditNote = credit && credit->is_boolean() && credit->get<bool>();
    e.note = json::textOr(map, "note");
    // An absent or unreadable creation time leaves the optional empty instead of taking the
    // current time, so "unknown" survives a round trip.
    if (const auto at = json::optText(map, "createdAt")) e.createdAt = DateTime::tryParse(*at);
    return e;
}

// ---- TaxBuyer ------------------------------------------------------------------

QString TaxBuyer::normalizeTaxId(const QString& text) {
    // Keeps the characters '0' to '9' in their order and drops everything else, so "12-34 5"
    // becomes "12345". Digits of other scripts, such as Thai numerals, are outside that range and
    // are dropped too. The length is not checked, and a text without digits gives an empty string.
    QString digits;
    for (QChar c : text)
        if (c >= u'0' && c <= u'9') digits.append(c);
    return digits;
}

Json TaxBuyer::toJson() const {
    Json m = Json::object();
    m["id"] = jsonText(id);
    m["storeId"] = jsonText(storeId);
    m["name"] = jsonText(name);
    m["taxId"] = jsonText(taxId);
    m["address"] = jsonText(address);
    m["branch"] = jsonText(branch);
    m["phone"] = jsonText(phone);
    m["note"] = jsonText(note);
    m["updatedAt"] = jsonText(updatedAt.toIso());
    return m;
}

TaxBuyer TaxBuyer::fromJson(const Json& map, const DateTime& now) {
    TaxBuyer b;
    b.id = json::textOr(map, "id");
    b.storeId = json::textOr(map, "storeId");
    // Name and tax id are cleaned on the way in, while toJson writes what the struct holds. A
    // buyer filled in by code therefore keeps its spaces and dashes until it has been through this
    // reader, or until the caller runs normalizeTaxId itself.
    b.name = json::textOr(map, "name").trimmed();
    b.taxId = normalizeTaxId(json::textOr(map, "taxId"));
    b.address = json::textOr(map, "address");
    b.branch = json::textOr(map, "branch");
    b.phone = json::textOr(map, "phone");
    b.note = json::textOr(map, "note");
    b.updatedAt = lenientOrNow(map, "updatedAt", now);
    return b;
}

// ---- StockWithdraw ---------------------------------------------------------------

Json StockWithdrawLine::toJson() const {
    Json m = Json::object();
    m["productId"] = jsonText(productId);
    m["productName"] = jsonText(productName);
    m["qty"] = jsonDouble(qty);
    m["unit"] = jsonText(unit);
    m["unitCost"] = jsonDouble(unitCost);
    return m;
}

StockWithdrawLine StockWithdrawLine::fromJson(const Json& map) {
    StockWithdrawLine l;
    l.productId = json::textOr(map, "productId");
    l.productName = json::textOr(map, "productName");
    l.qty = json::numberOr(map, "qty", 0);
    // The same word as the struct's default unit, so a line stored without a unit matches one
    // constructed in code.
    l.unit = json::textOr(map, "unit", QStringLiteral("ชิ้น"));
    l.unitCost = json::numberOr(map, "unitCost", 0);
    return l;
}

// Adds the bare numbers whatever unit each line has: 2 pieces and 0.5 of another unit give 2.5. No
// lines give 0.
double StockWithdraw::totalQty() const {
    double sum = 0;
    for (const auto& l : lines) sum += l.qty;
    return sum;
}

// Each line is turned into whole satang (1/100 baht) first and the sum is kept in integers, so
// binary fractions do not pile up from line to line. For 3 at 12.50 and 2 at 0.75 the lines are
// 3750 and 150 satang, together 3900, which is returned as 39.00.
double StockWithdraw::totalCost() const {
    qint64 sum = 0;
    for (const auto& l : lines) sum += money::timesSatang(l.unitCost, l.qty);
    return money::fromSatang(sum);
}

Json StockWithdraw::toJson() const {
    Json m = Json::object();
    m["id"] = jsonText(id);
    m["storeId"] = jsonText(storeId);
    m["createdAt"] = jsonText(createdAt.toIso());
    // Starts as an explicit array, so a withdrawal without lines is written as [] and not as null,
    // which the list check in fromJson would not accept as a list.
    Json list = Json::array();
    for (const auto& l : lines) list.push_back(l.toJson());
    m["lines"] = std::move(list);
    m["reason"] = nameOf(reason, kStockWithdrawReasonNames);
    m["note"] = jsonText(note);
    m["actor"] = jsonText(actor);
    return m;
}

StockWithdraw StockWithdraw::fromJson(const Json& map, const DateTime& now) {
    StockWithdraw w;
    w.id = idOrNewUuid(map);
    w.storeId = json::textOr(map, "storeId");
    w.createdAt = lenientOrNow(map, "createdAt", now);
    // An absent list is allowed and leaves the withdrawal without lines.
    if (const Json* lines = json::field(map, "lines")) {
        // A present value of another kind throws, and the message names the kind that was found.
        if (!lines->is_array())
            throw platform::FormatError(QStringLiteral("lines: expected list, got %1")
                                            .arg(QLatin1String(platform::jsonTypeName(*lines))));
        // A single element that is not a map makes the whole read fail. The lines decoded before
        // it are discarded with the local record, so the caller gets either the complete
        // withdrawal or an exception, never a shortened one with smaller totals.
        for (const auto& e : *lines) {
            if (!e.is_object())
                throw platform::FormatError(QStringLiteral("lines: expected map, got %1")
                                                .arg(QLatin1String(platform::jsonTypeName(e))));
            w.lines.append(StockWithdrawLine::fromJson(e));
        }
    }
    // Falls back to the shop's own use, the struct's default, and not to `other`.
    w.reason =
        json::enumOr(map, "reason", kStockWithdrawReasonNames, StockWithdrawReason::storeUse);
    w.note = json::textOr(map, "note");
    w.actor = json::textOr(map, "actor");
    return w;
}

// ---- AfterSalesTicket --------------------------------------------------------------

Json AfterSalesTicket::toJson() const {
    Json m = Json::object();
    m["id"] = jsonText(id);
    m["storeId"] = jsonText(storeId);
    m["createdAt"] = jsonText(createdAt.toIso());
    m["updatedAt"] = jsonText(updatedAt.toIso());
    m["customerName"] = jsonText(customerName);
    m["customerPhone"] = jsonText(customerPhone);
    m["productName"] = jsonText(productName);
    m["receiptNo"] = jsonText(receiptNo);
    m["detail"] = jsonText(detail);
    m["note"] = jsonText(note);
    m["actor"] = jsonText(actor);
    m["type"] = nameOf(type, kAfterSalesTypeNames);
    m["status"] = nameOf(status, kAfterSalesStatusNames);
    return m;
}

AfterSalesTicket AfterSalesTicket::fromJson(const Json& map, const DateTime& now) {
    AfterSalesTicket t;
    t.id = idOrNewUuid(map);
    t.storeId = json::textOr(map, "storeId");
    // The two dates fall back separately: a ticket stored with createdAt but no updatedAt keeps
    // its creation date and counts as updated now.
    t.createdAt = lenientOrNow(map, "createdAt", now);
    t.updatedAt = lenientOrNow(map, "updatedAt", now);
    t.customerName = json::textOr(map, "customerName");
    t.customerPhone = json::textOr(map, "customerPhone");
    t.productName = json::textOr(map, "productName");
    t.receiptNo = json::textOr(map, "receiptNo");
    t.detail = json::textOr(map, "detail");
    t.note = json::textOr(map, "note");
    t.actor = json::textOr(map, "actor");
    // An unspecified ticket becomes an open inquiry, as in the struct's defaults, so it still
    // shows up as work to be done.
    t.type = json::enumOr(map, "type", kAfterSalesTypeNames, AfterSalesType::inquiry);
    t.status = json::enumOr(map, "status", kAfterSalesStatusNames, AfterSalesStatus::open);
    return t;
}

// ---- ShopNotification --------------------------------------------------------------

QString shopNotificationTitle(ShopNotificationType type) {
    using T = ShopNotificationType;
    // Each listed type returns from its own case, so the empty string at the end is reached only
    // by a number outside the enum. A new type needs a case here as well as a row in the name
    // table.
    switch (type) {
        case T::voidReceipt:
            return QStringLiteral("ยกเลิกใบเสร็จ");
        case T::shiftToggle:
            return QStringLiteral("เปิด - ปิด กะ");
        case T::attendance:
            return QStringLiteral("เข้า - ออกงาน");
        case T::creditPay:
            return QStringLiteral("ชำระเงินเซนต์");
        case T::priceAdjust:
            return QStringLiteral("ปรับราคา");
        case T::stockAdjust:
            return QStringLiteral("ปรับจำนวนสต็อก");
        case T::stockWithdraw:
            return QStringLiteral("เบิกสินค้า");
        case T::lowStock:
            return QStringLiteral("สินค้าใกล้หมดสต็อก");
        case T::nearExpiry:
            return QStringLiteral("สินค้าใกล้หมดอายุ");
        case T::newProduct:
            return QStringLiteral("เพิ่มสินค้าใหม่");
    }
    return {};
}

// Works on a copy because the method is const: the notification it is called on stays unread, and
// the caller has to store the returned one for the change to last.
ShopNotification ShopNotification::readCopy() const {
    ShopNotification copy = *this;
    copy.read = true;
    return copy;
}

Json ShopNotification::toJson() const {
    Json m = Json::object();
    m["id"] = jsonText(id);
    m["storeId"] = jsonText(storeId);
    m["type"] = nameOf(type, kShopNotificationTypeNames);
    m["title"] = jsonText(title);
    m["createdAt"] = jsonText(createdAt.toIso());
    m["body"] = jsonText(body);
    // Null stands for a notification that has no amount, which keeps it apart from an amount of 0.
    m["amount"] = amount ? jsonDouble(*amount) : Json(nullptr);
    m["actor"] = jsonText(actor);
    m["receiptNo"] = jsonText(receiptNo);
    m["read"] = read;
    return m;
}

ShopNotification ShopNotification::fromJson(const Json& map, const DateTime& now) {
    ShopNotification n;
    n.id = idOrNewUuid(map);
    n.storeId = json::textOr(map, "storeId");
    n.type =
        json::enumOr(map, "type", kShopNotificationTypeNames, ShopNotificationType::voidReceipt);
    // Needs n.type to be set already, because a map without a title takes the standard title of
    // its type. A stored title wins, even if the standard wording has changed since.
    n.title = json::optText(map, "title").value_or(shopNotificationTitle(n.type));
    n.createdAt = lenientOrNow(map, "createdAt", now);
    n.body = json::textOr(map, "body");
    n.amount = json::optNumber(map, "amount");
    n.actor = json::textOr(map, "actor");
    n.receiptNo = json::textOr(map, "receiptNo");
    n.read = json::flagOr(map, "read", false);
    return n;
}

}  // namespace korvanta
