#pragma once
// One shop day (14 December 2026, the virtual clock's day) of the history:
// sales of 100 (a member, a "Coffee Latte") and 50, a voided sale of 30, a
// credit note of -20 against the 100 bill, another shop's 70 that matches
// every search, and a sale of 10 the day before.

#include <QList>
#include <memory>

#include "app/domain/models/sale.h"
#include "app/services/sync/cloud/cloud_test_support.h"

namespace korvanta::testing {

inline Sale historyBill(const QString& id, double total, int minute, const QString& lineName,
                        const QString& storeId = QString::fromLatin1(kShop), int day = 14) {
    CartLine l = line(QStringLiteral("p_") + id, 1, total);
    l.name = lineName;
    Sale s = sale(id, {l}, storeId, platform::DateTime::local(2026, 12, day, 9, minute, 0));
    s.total = total;
    return s;
}

inline Sale withMember(Sale s) {
    s.memberId = QStringLiteral("m1");
    s.memberName = QStringLiteral("สมชาย Jaidee");
    s.memberPhone = QStringLiteral("0899999999");
    return s;
}

// Newest first, as the merged list holds them.
inline QList<Sale> historyDay() {
    Sale s100 =
        withMember(historyBill(QStringLiteral("s100"), 100, 0, QStringLiteral("Coffee Latte")));
    Sale s50 = historyBill(QStringLiteral("s50"), 50, 10, QStringLiteral("ชาเย็น"));
    Sale v30 = historyBill(QStringLiteral("v30"), 30, 20, QStringLiteral("ขนมปัง"));
    v30.status = SaleStatus::voided;
    Sale cn20 = historyBill(QStringLiteral("cn20"), -20, 30, QStringLiteral("ชาเย็น"));
    auto info = std::make_shared<SaleReturnInfo>();
    info->sourceSaleId = s100.id;
    info->sourceReceiptNo = s100.receiptNo;
    cn20.returnInfo = info;
    Sale other = withMember(historyBill(QStringLiteral("o70"), 70, 40, QStringLiteral("coffee"),
                                        QStringLiteral("0898765432")));
    other.receiptNo = QStringLiteral("R-s100-R-cn20");
    Sale y10 = historyBill(QStringLiteral("y10"), 10, 0, QStringLiteral("น้ำ"),
                           QString::fromLatin1(kShop), 13);
    return {other, cn20, v30, s50, s100, y10};
}

}  // namespace korvanta::testing
