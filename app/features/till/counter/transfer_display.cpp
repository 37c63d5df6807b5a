/*
 * Turns the transfer wizard's values into customer display snapshots and into the JSON text that
 * goes with an entry question. Each step picks its mode, message and lines; the sum and VAT are
 * then applied by withShopMoney() as the last act of either snapshot function. Nothing is kept
 * between calls: the input lends its settings for the length of the call, and its payload callback
 * supplies what is not known here, such as the id of the current question.
 */
#include "app/features/till/counter/transfer_display.h"

#include "app/domain/models/shop_settings.h"
#include "app/features/till/counter/service_cart.h"
#include "platform/json/json.h"

namespace korvanta {

namespace {

// The quantity is fixed at 1, so the price passed in is the amount of the whole line.
CustomerDisplayLine line(const QString& name, double price) {
    CustomerDisplayLine l;
    l.name = name;
    l.qty = 1;
    l.listPrice = price;
    return l;
}

// The amount, the fee before VAT and the fee's VAT where there is one.
QList<CustomerDisplayLine> moneyLines(double amount, const ServiceFeeCharge& charge) {
    // The fee line is present even when the fee is 0, while the VAT line needs a value above 0. An
    // amount of 1000 with a fee of 10 and VAT of 0.70 gives three lines; with VAT 0 it gives two.
    QList<CustomerDisplayLine> lines = {line(QStringLiteral("ยอดโอน"), amount),
                                        line(QStringLiteral("ค่าบริการ"), charge.beforeVat)};
    if (charge.vat > 0) lines.append(line(QStringLiteral("VAT ค่าบริการ"), charge.vat));
    return lines;
}

std::string utf8(const QString& s) { return s.toStdString(); }

}  // namespace

const QStringList& transferPrivacyLines() {
    // Built on the first call and handed out by reference. The wizard's own privacy step prints
    // the same list, so cashier and customer read the same words.
    static const QStringList lines = {
        QStringLiteral("ร้านเก็บชื่อ เลขบัตรประชาชน และเบอร์โทร เพื่อยืนยันตัวตนและหลักฐานโอนเงิน"),
        QStringLiteral("เก็บเป็นตัวอักษร ไม่เก็บรูปบัตร · ลบข้อมูลส่วนบุคคลเมื่อครบ 2 ปี"),
        QStringLiteral("ยอมรับเพื่อทำรายการต่อ · ไม่ยอมรับ = ยกเลิกทันที"),
    };
    return lines;
}

CustomerDisplaySnapshot transferStepSnapshot(const TransferDisplayInput& in) {
    // shopSettings has to be set, since it is dereferenced without a test. The payload callback
    // has to be set too for the bank, accountNo, accountName and amount steps, which call it.
    const ShopSettings& settings = *in.shopSettings;
    CustomerDisplaySnapshot s;
    s.shopName = settings.shopName;
    // The name is held back while the privacy notice is showing, also when the cashier steps back
    // to it with a name already typed.
    if (in.step != XferStep::privacy && !in.name.isEmpty()) s.memberName = in.name;
    // Steps without money leave these as they are, so withShopMoney() gets a sum of 0 and no VAT
    // at all, which is distinct from a VAT of 0.
    double shown = 0;
    std::optional<double> vat;
    // Shared by review and confirmAgain, which differ in their first line alone. It also sets
    // shown and vat, so that the sum passed to withShopMoney() at the end matches the total in the
    // message.
    auto summary = [&](const QString& first) {
        s.mode = CustomerDisplayMode::serviceConsent;
        s.lines = moneyLines(in.amount, in.charge);
        s.totalHint = in.total;
        s.promoTotal = in.total;
        s.message = QStringList{first, in.name + QStringLiteral(" · ") + in.bank,
                                QStringLiteral("บช. ") + in.accountNo + QStringLiteral(" · ") +
                                    in.accountName,
                                QStringLiteral("เบอร์ ") + in.phone,
                                QStringLiteral("รวมรับ ") + serviceMoney(in.total)}
                        .join(u'\n');
        shown = in.total;
        vat = in.charge.vat;
    };
    switch (in.step) {
        case XferStep::privacy:
            s.mode = CustomerDisplayMode::serviceConsent;
            s.message = (QStringList{QStringLiteral("แจ้งความเป็นส่วนตัว")} + transferPrivacyLines())
                            .join(u'\n');
            break;
        // Failure, name and prompt are combined by case. After two failed reads with no name the
        // text is the heading, the failure with the count 2 and the request to try again. With a
        // name typed after a failure, the name and masked number follow instead of the "card read"
        // line.
        case XferStep::insertCard: {
            s.mode = CustomerDisplayMode::serviceConsent;
            QStringList lines{QStringLiteral("อ่านบัตรประชาชน")};
            // A failed read asks again: a new text is a new question there.
            if (in.failedReads > 0)
                lines << QStringLiteral("อ่านบัตรไม่สำเร็จ (ครั้งที่ %1)").arg(in.failedReads)
                      << QStringLiteral("เสียบบัตรให้แน่น แล้วกดยอมรับเพื่ออ่านอีกครั้ง");
            else if (!in.name.isEmpty())
                lines << QStringLiteral("อ่านบัตรแล้ว");
            if (!in.name.isEmpty())
                lines << in.name << QStringLiteral("เลขบัตร ") + in.maskedNid;
            else if (in.failedReads == 0)
                lines << QStringLiteral("เสียบบัตรประชาชน แล้วกดยอมรับเพื่ออ่านข้อมูล");
            s.message = lines.join(u'\n');
            break;
        }
        case XferStep::phone:
            s.mode = CustomerDisplayMode::memberPhone;
            s.message = QStringLiteral("กรอกเบอร์ติดต่อบนจอลูกค้า หรือให้ร้านกรอก");
            break;
        case XferStep::bank:
            s.mode = CustomerDisplayMode::serviceTransfer;
            // The line is a label with nothing to charge, hence the price 0; the current choice
            // and the list of banks travel in the payload.
            s.lines = {line(QStringLiteral("ธนาคาร"), 0)};
            // On the entry steps this member carries the question as text from the callback, not a
            // payment code.
            s.promptPayPayload = in.payload(QStringLiteral("bank"), in.bank);
            s.message = QStringLiteral("ลูกค้าเลือกธนาคาร หรือให้ร้านเลือกให้");
            break;
        case XferStep::accountNo:
            s.mode = CustomerDisplayMode::serviceTransfer;
            s.promptPayPayload = in.payload(QStringLiteral("accountNo"), in.accountNo);
            s.message = QStringLiteral("ลูกค้ากรอกเลขบัญชี หรือให้ร้านกรอกให้");
            break;
        case XferStep::accountName:
            s.mode = CustomerDisplayMode::serviceTransfer;
            s.promptPayPayload = in.payload(QStringLiteral("accountName"), in.accountName);
            s.message = QStringLiteral("เลือกชื่อตามบัตร หรือกรอกชื่อบัญชีอื่น");
            break;
        case XferStep::amount:
            s.mode = CustomerDisplayMode::serviceTransfer;
            // Until an amount is typed there are no lines, yet the totals below are still set.
            if (in.amount > 0) s.lines = moneyLines(in.amount, in.charge);
            s.totalHint = in.total;
            s.promoTotal = in.total;
            s.promptPayPayload = in.payload(QStringLiteral("amount"), in.amountText);
            s.message = QStringLiteral("ลูกค้ากรอกจำนวนเงินโอน แล้วกดยืนยันส่งให้ร้าน");
            shown = in.total;
            vat = in.charge.vat;
            break;
        case XferStep::review:
            summary(QStringLiteral("ตรวจสอบข้อมูล แล้วกดยอมรับ"));
            break;
        case XferStep::confirmAgain:
            summary(QStringLiteral("ยืนยันอีกครั้งเพื่อส่งเข้าระบบ"));
            break;
    }
    return s.withShopMoney(settings, shown, vat);
}

CustomerDisplaySnapshot transferFinishingSnapshot(const ShopSettings& settings, const QString& name,
                                                  double amount, const ServiceFeeCharge& charge,
                                                  double total) {
    // Used once the transfer is on the bill, so there is no question in it: the mode is plain
    // service and no payload is set. The name is passed on even when empty.
    CustomerDisplaySnapshot s;
    s.mode = CustomerDisplayMode::service;
    s.lines = moneyLines(amount, charge);
    s.totalHint = total;
    s.promoTotal = total;
    s.message = QStringLiteral("รอบชำระเงิน\nรวม ") + serviceMoney(total) +
                QStringLiteral("\nร้านจะโอนให้หลังรับเงิน");
    s.shopName = settings.shopName;
    s.memberName = name;
    return s.withShopMoney(settings, total, charge.vat);
}

QString transferPayloadText(const QString& requestId, const QString& field, const QString& value,
                            const QString& bank, const QString& cardName,
                            const QStringList& banks) {
    // The keyboard becomes an object with one array of row strings for each layout, so the display
    // can draw the name keys from the message itself.
    platform::Json keyboard = platform::Json::object();
    for (const auto& [layout, rows] : transferNameKeyboard()) {
        platform::Json list = platform::Json::array();
        for (const QString& row : rows) list.push_back(utf8(row));
        keyboard[utf8(layout)] = std::move(list);
    }
    platform::Json bankList = platform::Json::array();
    for (const QString& b : banks) bankList.push_back(utf8(b));
    platform::Json payload = platform::Json::object();
    // The id ties an answer to this one question; the wizard passes the same id when it reads the
    // reply.
    payload["requestId"] = utf8(requestId);
    payload["field"] = utf8(field);
    payload["value"] = utf8(value);
    // Bank and card name go along whichever field is being asked for.
    payload["bank"] = utf8(bank);
    payload["cardName"] = utf8(cardName);
    payload["nameKeyboard"] = std::move(keyboard);
    payload["banks"] = std::move(bankList);
    return platform::jsonDump(payload);
}

}  // namespace korvanta
