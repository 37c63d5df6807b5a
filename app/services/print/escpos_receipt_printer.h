#pragma once
// The receipt printer of an ESC/POS slip printer. It reads the shop settings
// at the start of every print, picks the document from the state of the
// sale (cancellation slip, full tax invoice, abbreviated tax receipt or
// credit note), lays each copy out element by element on its own ticket,
// and sends the copies one after another through the printer's queue.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

#include "app/domain/models/sale.h"
#include "app/domain/models/shop_settings.h"
#include "app/services/print/receipt_printer.h"
#include "app/services/print/ticket_sink.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

using ShopSettingsReader = std::function<ShopSettings()>;

// The lines of an address and the branch its first line names, if any
// ("(สาขา 2)", "สำนักงานใหญ่", "สำนักงาน…").
struct BuyerAddressSplit {
    QStringList lines;
    QString branch;
};
BuyerAddressSplit splitBuyerAddressAndBranch(const QString& address);

class EscPosReceiptPrinter final : public ReceiptPrinter {
public:
    static constexpr qint64 kCopyPauseMs = 400;

    EscPosReceiptPrinter(platform::EngineContext& ctx, ShopSettingsReader readSettings,
                         QString dateFormat);

    QCoro::Task<void> printSale(Sale sale, ReceiptPrintOptions options = {}) override;
    QCoro::Task<void> warmUp() override;

    const QString& dateFormat() const { return dateFormat_; }

    // The steps of one copy, each appending to the sink in paper order.
    QCoro::Task<void> writeSaleBody(TicketSink& t, QString copyLabel,
                                    std::optional<bool> printPromptPayQr,
                                    std::optional<bool> printTransferQr, const Sale& sale,
                                    const ShopSettings& settings, QString shopName) const;
    QCoro::Task<void> writeFullTaxInvoiceBody(TicketSink& t, QString copyLabel, const Sale& sale,
                                              const ShopSettings& settings, QString shopName) const;
    QCoro::Task<void> writeCreditNoteBody(TicketSink& t, QString copyLabel, const Sale& sale,
                                          const ShopSettings& settings) const;
    QCoro::Task<void> writeCancellationBody(TicketSink& t, QString copyLabel, const Sale& sale,
                                            const ShopSettings& settings, QString shopName) const;
    static QCoro::Task<void> writeSaleLines(TicketSink& t, const Sale& sale, bool fullTax = false);
    static QCoro::Task<void> writeSaleTotals(TicketSink& t, const Sale& sale,
                                             const ShopSettings& settings, bool fullTax);
    static QCoro::Task<void> writeMemberDetails(TicketSink& t, const Sale& sale);
    static QCoro::Task<void> writeMemberPoints(TicketSink& t, const Sale& sale);
    static QCoro::Task<void> writeIssuedCoupon(TicketSink& t, const Sale& sale);
    // Fails with the payload builder's error (an unusable id or total).
    static QCoro::Task<void> appendPromptPayQr(TicketSink& t, const ShopSettings& settings,
                                               double amount);
    QCoro::Task<void> appendTransferQr(TicketSink& t, QString storeId, double amount,
                                       QString channelId = QStringLiteral("transfer")) const;

    // The creation time as recorded on the device, in the printer's pattern.
    QString recordedTime(const platform::DateTime& time) const;

private:
    platform::EngineContext* ctx_;
    ShopSettingsReader readSettings_;
    QString dateFormat_;
};

// Detail text size of a sink (16 / 19 on 58 / 80 mm paper, scaled).
double slipDetailFont(const TicketSink& t);

}  // namespace korvanta
