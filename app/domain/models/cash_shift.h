#pragma once
// One cash-drawer period from the opening float to the counted close, with
// the cash moves made during it and the expected-cash rule of the close sheet.

#include <QList>
#include <QString>
#include <optional>
#include <utility>

#include "platform/json/json_fwd.h"
#include "platform/time/date_time.h"

namespace korvanta {

using platform::DateTime;
using platform::Json;

enum class CashMoveKind { cashIn, cashOut };
inline constexpr std::pair<CashMoveKind, const char*> kCashMoveKindNames[] = {
    {CashMoveKind::cashIn, "cashIn"},
    {CashMoveKind::cashOut, "cashOut"},
};
QString toString(CashMoveKind kind);           // "CashMoveKind.cashOut"
QString cashMoveKindLabel(CashMoveKind kind);  // Thai

namespace CashMoveKindX {
// Stored as "in" / "out"; older rows wrote "cashout" or "cash_out".
CashMoveKind fromWire(const QString& text);
const char* wire(CashMoveKind kind);
}  // namespace CashMoveKindX

struct CashMove {
    QString id;
    DateTime at;
    double amount = 0;  // always positive; kind gives the direction
    CashMoveKind kind = CashMoveKind::cashIn;
    QString note;
    QString staffId;
    QString staffName;

    Json toJson() const;
    // `now` stands in for an unreadable "at".
    static CashMove fromJson(const Json& map, const DateTime& now);
    bool operator==(const CashMove&) const = default;
};

struct CashShift {
    QString id;
    QString storeId;
    QString openedById;
    QString openedByName;
    DateTime openedAt;
    double openingCash = 0;
    std::optional<DateTime> closedAt;
    std::optional<QString> closedById;
    std::optional<QString> closedByName;
    std::optional<double> closingCashCounted;
    QString note;
    // Sales figures of the shift, filled at the close (0 while open).
    double salesTotal = 0;
    int salesCount = 0;
    double cashSales = 0;
    double promptPaySales = 0;
    double otherSales = 0;
    int voidedCount = 0;
    double voidedTotal = 0;
    QList<CashMove> cashMoves;  // oldest first

    // Values a close may set. An unset value keeps the current one, so a
    // closed shift never opens again and a counted amount is never lost.
    struct Changes {
        std::optional<DateTime> closedAt{};
        std::optional<QString> closedById{};
        std::optional<QString> closedByName{};
        std::optional<double> closingCashCounted{};
        std::optional<QString> note{};
        std::optional<double> salesTotal{};
        std::optional<int> salesCount{};
        std::optional<double> cashSales{};
        std::optional<double> promptPaySales{};
        std::optional<double> otherSales{};
        std::optional<int> voidedCount{};
        std::optional<double> voidedTotal{};
        std::optional<QList<CashMove>> cashMoves{};
    };
    CashShift copyWith(const Changes& changes) const;

    double cashInTotal() const;
    double cashOutTotal() const;
    double expectedCash() const;
    // The close sheet's figure before the shift's sales are stored on it.
    double expectedCashWithLiveSales(double liveCashSales) const;
    // Counted minus expected; none until the drawer was counted.
    std::optional<double> cashDifference() const;

    Json toJson() const;
    // `now` is handed to the moves' readers.
    static CashShift fromJson(const Json& map, const DateTime& now);

    bool operator==(const CashShift& o) const {
        return id == o.id && openedAt == o.openedAt && closedAt == o.closedAt &&
               openingCash == o.openingCash && cashMoves == o.cashMoves;
    }
};

}  // namespace korvanta
