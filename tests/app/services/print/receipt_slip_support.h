/*
 * Lets receipt tests check output at two depths. For layouts, a sink turns the elements it
 * receives into short texts and takes its measurements from a real ticket, so a layout makes the
 * same size choices as when printing. For whole jobs, a connection appends to a log that the test
 * holds too, and it must be opened before it sends, because bytes go to the job opened last. The
 * sample shop and sale give both kinds of test fixed values whose amounts agree, so a test changes
 * only what it is about.
 */
#pragma once
// What the receipt tests share: a sink that records each element a layout
// writes (with sizes named as the slip names them), a shop and a sale to
// start from, and a printer connection on virtual time that keeps each job's
// bytes and the moment it opened.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

#include "app/domain/models/sale.h"
#include "app/domain/models/shop_settings.h"
#include "app/services/print/escpos_ticket.h"
#include "app/services/print/escpos_transport.h"
#include "app/services/print/ticket_sink.h"
#include "platform/async/async.h"
#include "platform/time/time_source.h"

namespace korvanta::testing {

// Records elements as short texts: "text <content> /<size> <weight> <align>",
// "pair <label> = <value> /<size> <weight> <rightWeight>",
// "cols <left> | <right> /<size> <weights>", "rule", "feed", "picture",
// "qr <payload>", "qrImage". Line limits go in `limits`, pictures in `pictures`.
class RecordingSink final : public TicketSink {
public:
    // The defaults give narrow paper at normal scale. Wide paper is 576 dots, which also changes
    // the detail size in `sizeName`.
    explicit RecordingSink(int paperDots = 384, double scale = 1.0) : geometry_(paperDots, scale) {}

    QStringList elements;
    QList<std::optional<int>> limits;  // one per text or columns element
    QList<std::pair<QByteArray, TicketPictureOptions>> pictures;

    int paperDots() const override { return geometry_.paperDots(); }
    double titleFont() const override { return geometry_.titleFont(); }
    double bodyFont() const override { return geometry_.bodyFont(); }
    double totalFont() const override { return geometry_.totalFont(); }
    double scaled(double base) const override { return geometry_.scaled(base); }

    // Exact comparison of doubles works because a layout passes on the values these same getters
    // return. If two sizes are equal, the earlier name wins. The detail size has no getter, so it
    // is worked out here: 384 dots gives scaled(16) and 576 dots gives scaled(19). Any other size
    // is shown as its number.
    QString sizeName(double size) const {
        if (size == titleFont()) return QStringLiteral("title");
        if (size == bodyFont()) return QStringLiteral("body");
        if (size == totalFont()) return QStringLiteral("total");
        if (size == scaled(paperDots() > 400 ? 19 : 16)) return QStringLiteral("detail");
        return QString::number(size);
    }

    QCoro::Task<void> textLine(QString text, double size, TicketTextOptions o = {}) override {
        // Blank text leaves no element and no limit, so a test cannot tell it from a line that was
        // not written.
        if (text.trimmed().isEmpty()) co_return;
        const char* align = o.align == TicketAlign::center  ? "c"
                            : o.align == TicketAlign::right ? "r"
                                                            : "l";
        elements << QStringLiteral("text %1 /%2 %3 %4")
                        .arg(text, sizeName(size))
                        .arg(o.weight)
                        .arg(QLatin1String(align));
        // Pairs, rules and pictures add no limit, so positions in `limits` and `elements` drift
        // apart: text, pair, text gives three elements but two limits.
        limits << o.maxLines;
    }
    QCoro::Task<void> pairLine(QString label, QString value, double size,
                               TicketPairOptions o = {}) override {
        elements << QStringLiteral("pair %1 = %2 /%3 %4 %5")
                        .arg(label, value, sizeName(size))
                        .arg(o.weight)
                        .arg(o.rightWeight);
        co_return;
    }
    QCoro::Task<void> twoColumnText(QString left, QString right, int lw, int rw, double size,
                                    TicketColumnsOptions o = {}) override {
        elements << QStringLiteral("cols %1 | %2 /%3 %4 %5")
                        .arg(left, right, sizeName(size))
                        .arg(lw)
                        .arg(rw);
        limits << o.maxLines;
        co_return;
    }
    void separator() override { elements << QStringLiteral("rule"); }
    QCoro::Task<void> logoImage(QByteArray bytes, TicketPictureOptions o = {}) override {
        // An empty logo is dropped like blank text. The payment QR image below has no such check
        // and is recorded even when empty.
        if (bytes.isEmpty()) co_return;
        elements << QStringLiteral("picture");
        pictures.append({bytes, o});
    }
    QCoro::Task<void> paymentQrImage(QByteArray bytes) override {
        elements << QStringLiteral("qrImage");
        // Shares the list with the logos in the order written, with default options because this
        // call receives none.
        pictures.append({bytes, {}});
        co_return;
    }
    QCoro::Task<void> paymentQrPayload(QString payload) override {
        elements << QStringLiteral("qr ") + payload;
        co_return;
    }
    // The distance is dropped, so tests can check where the paper feeds but not how far.
    void feed(int) override { elements << QStringLiteral("feed"); }

    // Elements whose text starts with prefix.
    QStringList starting(const QString& prefix) const {
        QStringList out;
        for (const QString& e : elements)
            if (e.startsWith(prefix)) out << e;
        return out;
    }

private:
    // Used only for paper width, fonts and scaling. No element is written to it.
    EscPosTicket geometry_;
};

// A shop ready to print over LAN. The port stays as `freshFor` leaves it, and the logo is off so
// that slips need no picture data.
inline ShopSettings shop(const QString& storeId = QStringLiteral("0812345678")) {
    ShopSettings s = ShopSettings::freshFor(storeId);
    s.shopName = QStringLiteral("ร้านป้าแป๋ว");
    s.address = QStringLiteral("99/9 ถนนพหลโยธิน\nปทุมธานี");
    s.phone = QStringLiteral("02-555-0199");
    s.taxId = QStringLiteral("0105550000011");
    s.printLogoOnSlip = false;
    s.slipPrinter.device.enabled = true;
    s.slipPrinter.device.linkType = PrinterLinkType::lan;
    s.slipPrinter.device.host = QStringLiteral("10.0.0.9");
    return s;
}

inline CartLine item(const QString& name, double unitPrice, double qty, double discount = 0) {
    CartLine l;
    // Both ids come from the name, so two items with the same name get the same line id and
    // product id. A test that needs them apart must change them itself.
    l.lineId = name + QStringLiteral("-l");
    l.productId = QStringLiteral("p-") + name;
    l.name = name;
    l.unitPrice = unitPrice;
    l.qty = qty;
    l.discount = discount;
    return l;
}

// A cash sale whose amounts agree: 2 × 45 = 90, paid with 100, change 10. The totals are written
// by hand, so a test that replaces the lines must also set `subtotal` and `total`.
inline Sale paidSale(const QString& storeId = QStringLiteral("0812345678")) {
    Sale s;
    s.id = QStringLiteral("sale-1");
    s.receiptNo = QStringLiteral("261214030012");
    s.storeId = storeId;
    s.soldBy = QStringLiteral("สมชาย");
    s.createdAt = platform::DateTime::local(2026, 12, 14, 9, 5);
    s.lines = {item(QStringLiteral("น้ำปลา"), 45, 2)};
    s.subtotal = 90;
    s.total = 90;
    PaymentSplit cash;
    cash.amount = 100;
    s.payments = {cash};
    s.change = 10;
    return s;
}

// Each connection a job opened: when, and the bytes it sent.
struct RecordedJobs {
    // Both lists gain one entry per opened connection, so the same index describes the same job
    // until a test clears one of them.
    QList<qint64> openedAt;
    QList<QByteArray> bytes;
};

// A printer that accepts everything at once. The log is shared and outlives the connection, while
// the clock is only borrowed and must outlive it.
class RecordingPrinterConnection final : public PrinterConnection {
public:
    RecordingPrinterConnection(std::shared_ptr<RecordedJobs> jobs,
                               platform::VirtualTimeSource& time)
        : jobs_(std::move(jobs)), time_(&time) {}
    QCoro::Task<void> open(QString, int) override {
        jobs_->openedAt.append(time_->elapsedMs());
        // The empty entry is added on opening, so a connection that sends nothing is still visible
        // to the test.
        jobs_->bytes.append(QByteArray());
        co_return;
    }
    QCoro::Task<void> send(QByteArray chunk) override {
        // Chunks are joined in the order sent, so a job reads the same however it was split.
        // Without an earlier `open` there would be no last entry to append to.
        jobs_->bytes.last().append(chunk);
        co_return;
    }
    // Closing and aborting leave the log alone, so what was sent before either of them stays
    // readable.
    QCoro::Task<void> close() override { co_return; }
    void abort() noexcept override {}

private:
    std::shared_ptr<RecordedJobs> jobs_;
    platform::VirtualTimeSource* time_;
};

}  // namespace korvanta::testing
