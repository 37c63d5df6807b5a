/*
 * Puts one validated counter service into the till as two cart lines sharing one timestamp, then
 * logs the request. addToCart refuses without a session or the sell right; past those checks it
 * leaves through leaveServicesToTill whether the work succeeds or throws. The success notice is
 * prepared before leaving and shown afterwards, because the widget that asked for it may no longer
 * exist by then.
 */
#include "app/features/till/counter/service_cart.h"

#include <QPointer>
#include <QWidget>
#include <cmath>

#include "app/core/input/plain_amount.h"
#include "app/core/money_format.h"
#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_notice.h"
#include "app/domain/models/cart_line.h"
#include "app/domain/models/money.h"
#include "app/domain/models/staff.h"
#include "app/features/till/counter/service_display.h"
#include "app/features/till/counter/service_fields.h"
#include "app/features/till/counter/service_requests.h"
#include "app/features/till/till_controller.h"
#include "app/services/staff/staff_cells.h"
#include "platform/ids/ids.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// A linear search of the name table; a kind the table lacks gives an empty string, so its product
// id would carry two underscores in a row.
QString kindName(ShopServiceKind kind) {
    for (const auto& [k, name] : kShopServiceKindNames)
        if (k == kind) return QLatin1String(name);
    return {};
}

// The return after the switch answers only for a value outside the three kinds, which then counts
// as a fee without VAT.
bool feeVatOn(const ShopServiceFees& fees, ShopServiceKind kind) {
    switch (kind) {
        case ShopServiceKind::transfer:
            return fees.transferVatEnabled;
        case ShopServiceKind::topup:
            return fees.topupVatEnabled;
        case ShopServiceKind::billPay:
            return fees.billPayVatEnabled;
    }
    return false;
}

// Quantity is fixed at 1, so the unit price is the whole price of the line. The line starts out
// VAT exempt; addToCart overrides that for the fee line only, so the service amount itself stays
// exempt.
CartLine serviceLine(const QString& productId, const QString& name, double price) {
    CartLine line;
    line.lineId = platform::uuidV4();
    line.productId = productId;
    line.name = name;
    line.unitPrice = price;
    line.qty = 1;
    line.unit = QStringLiteral("รายการ");
    line.vatExempt = true;
    return line;
}

// QChar::isDigit also accepts digits of other scripts, Thai ones included, so the test below 128
// keeps only 0 to 9. "081-234 5678" becomes "0812345678".
QString digitsOf(const QString& text) {
    QString out;
    for (QChar c : text)
        if (c.isDigit() && c.unicode() < 128) out.append(c);
    return out;
}

}  // namespace

QString serviceProductId(ShopServiceKind kind, qint64 micros) {
    return QStringLiteral("svc_") + kindName(kind) + u'_' + QString::number(micros);
}

QString serviceFeeProductId(ShopServiceKind kind, qint64 micros) {
    return QStringLiteral("svc_fee_") + kindName(kind) + u'_' + QString::number(micros);
}

QString serviceMoney(double baht) { return formatAdminMoney(baht); }

double readServiceAmount(const QString& text) {
    const std::optional<double> v =
        readPlainAmount(text, kServiceAmountWholeDigits, kServiceAmountDecimals);
    return v ? money::roundSatang(*v) : 0;
}

void addToCart(QWidget* context, platform::EngineContext& ctx, const ServiceCartEntry& entry) {
    platform::ProviderContainer& cells = ctx.providers();
    const SessionPtr session = cells.read(sessionProvider);
    if (!session) {
        serviceNotice(context, QStringLiteral("ยังไม่ได้เข้าสู่ระบบ"));
        return;
    }
    // The till adds nothing without the right; closing as if it had would
    // leave the cashier serving a customer whose service is not on the bill.
    if (!cells.read(staffPermissionsProvider).count(StaffPermission::sell)) {
        serviceNotice(context, staffPermissionRefusal(StaffPermission::sell));
        return;
    }
    const QString notice = QStringLiteral("เพิ่ม") + thaiName(entry.kind) + u' ' +
                           serviceMoney(entry.amount) + QStringLiteral(" + ค่าบริการ ") +
                           serviceMoney(entry.fee);
    // Taken now: the screen is gone by the time the notice shows.
    PosNoticeMessenger* messenger = PosNotice::maybeOf(context);
    // The messenger pointer itself cannot tell when its object is destroyed, so a QPointer to the
    // same object is kept beside it for the delayed callback to test.
    QPointer<QObject> messengerAlive(dynamic_cast<QObject*>(messenger));

    try {
        const ShopSettings& settings = cells.read(shopSettingsProvider);
        const ServiceFeeCharge charge =
            settings.serviceFees.charge(entry.kind, entry.fee, settings.vatRate);
        // Read once and used in both product ids, so a service and its fee can be matched by the
        // same number at the end.
        const qint64 micros = ctx.clock().nowUtc().micros();
        CartLine service =
            serviceLine(serviceProductId(entry.kind, micros), entry.lineName, entry.amount);
        CartLine fee =
            serviceLine(serviceFeeProductId(entry.kind, micros), entry.feeLineName, charge.total);
        // The fee line follows the shop's VAT switch for this kind, while its price is the total
        // of the charge and the VAT part travels separately in serviceVatAmount.
        fee.vatExempt = !feeVatOn(settings.serviceFees, entry.kind);
        fee.serviceVatAmount = charge.vat;
        // Both lines go in with one call, and the request is recorded only after it returns, so a
        // cart that throws leaves no request behind.
        tillController(cells).addServiceLines({service, fee});

        ServiceRequestRecord record;
        record.id = platform::prefixedId(QStringLiteral("sr_"), 10);
        record.storeId = session->storeId;
        record.kind = entry.kind;
        record.createdAt = ctx.clock().now();
        record.amount = entry.amount;
        record.fee = charge.total;
        record.customerName = entry.customerName.trimmed();
        record.phone = digitsOf(entry.phone);
        record.bankName = entry.bankName;
        record.accountNo = entry.accountNo;
        record.accountName = entry.accountName;
        record.billRef = entry.billRef;
        appendServiceRequest(cells, std::move(record));
    } catch (...) {
        // The services close on failure too, and the rethrow skips the success notice below.
        leaveServicesToTill(context, ctx);
        throw;
    }
    leaveServicesToTill(context, ctx);
    if (!messenger) return;
    runAfterFrame(ctx, ServicesLater::notice, [messenger, messengerAlive, notice] {
        if (!messengerAlive) return;
        PosSnackBar bar;
        bar.text = notice;
        messenger->showSnackBar(bar);
    });
}

}  // namespace korvanta
