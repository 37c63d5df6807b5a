/*
 * Makes sale n from its number alone, so a bench can store it, forget it and build it again with
 * the same id, time and amounts. The number goes into the ids, the receipt number and the time;
 * products, prices, member and buyer stay the same from sale to sale.
 */
#pragma once
// A realistic stored sale for the benchmarks: 10 Thai lines, a member, a
// tax buyer, paid in cash and fully synced.

#include <QString>

#include "app/domain/models/sale.h"
#include "platform/time/date_time.h"

namespace korvanta::bench {

inline const QString kBenchShop = QStringLiteral("0812345678");

inline Sale realisticSale(int n) {
    Sale s;
    s.id = QStringLiteral("sale_%1_%2").arg(n).arg(QStringLiteral("8f3a2c1e9b7d4f60a1c2"));
    s.receiptNo = QStringLiteral("20261214-01-%1").arg(n, 6, 10, QChar(u'0'));
    s.storeId = kBenchShop;
    s.soldBy = QStringLiteral("staff_owner_01");
    // One second per number, so a higher n is a later sale and a time window can be cut by index:
    // sale 60 is at 10:01:00.
    s.createdAt = platform::DateTime::local(2026, 12, 14, 10, 0, 0).addSecs(n);
    QList<CartLine> lines;
    for (int i = 0; i < 10; ++i) {
        CartLine l;
        l.lineId = QStringLiteral("line_%1_%2").arg(n).arg(i);
        l.productId = QStringLiteral("prod_%1").arg(1000 + i);
        l.name = QStringLiteral("น้ำดื่มตราช้างขนาดหกร้อยมิลลิลิตรแพ็คหกขวด รสชาติดั้งเดิม %1").arg(i);
        l.unitPrice = 12.5 + i;
        l.qty = 2;
        l.unit = QStringLiteral("แพ็ค");
        l.barcode = QStringLiteral("885%1").arg(1000000000 + i);
        l.categoryId = QStringLiteral("cat_drinks");
        l.listPrice = 15.0;
        l.unitCost = 9.75;
        l.imageUrl =
            QStringLiteral("https://img.example.invalid/products/prod_%1.jpg").arg(1000 + i);
        lines.append(l);
        // Summed from the lines themselves, so that the total and the cash payment set below agree
        // with them.
        s.subtotal += l.netAmount();
    }
    s.lines = lines;
    s.total = s.subtotal;
    PaymentSplit cash;
    cash.amount = s.total;
    cash.label = QStringLiteral("เงินสด");
    s.payments.append(cash);
    s.memberName = QStringLiteral("คุณสมชาย ใจดีมาก");
    s.memberPhone = QStringLiteral("0899999999");
    s.setBuyerName(QStringLiteral("บริษัท ตัวอย่างการค้า จำกัด (สำนักงานใหญ่)"));
    s.setBuyerAddress(QStringLiteral("99/9 ถนนสุขุมวิท แขวงคลองเตย เขตคลองเตย กรุงเทพมหานคร 10110"));
    s.cloudSynced = true;
    s.stockApplied = true;
    s.receiptPrinted = true;
    return s;
}

}  // namespace korvanta::bench
