#pragma once
// One printed document copy as the byte stream of an ESC/POS thermal
// printer. Every character reaches paper as a bitmap: text is shaped with the
// bundled Thai fonts, painted on a white canvas one pixel per printer dot,
// reduced to black and white and sent as GS v 0 raster bands. No code page is
// ever selected and the printer's own fonts are never used, so stacked Thai
// vowels and tone marks print the same on every model.
//
// Operations append in call order; a caller finishes each before starting
// the next. Text renders on the event loop; pictures are decoded and scaled
// on a worker.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "app/domain/models/printer_config.h"
#include "app/services/print/ticket_sink.h"

class QImage;

namespace korvanta {

class EscPosTicket final : public TicketSink {
public:
    // Throws ArgumentError for a scale that is not finite.
    EscPosTicket(int paperDots, double scale);
    ~EscPosTicket() override;
    EscPosTicket(const EscPosTicket&) = delete;
    EscPosTicket& operator=(const EscPosTicket&) = delete;
    EscPosTicket(EscPosTicket&&) noexcept;
    EscPosTicket& operator=(EscPosTicket&&) noexcept;

    // The settings' paper and font scale as the ticket's fields.
    static int paperDotsOf(SlipPaperSize paper);
    static double scaleOf(SlipFontScale fontScale);

    // ESC p 0 25 25: the cash-drawer pulse on connector pin 2.
    static QByteArray drawerPulse();
    // Appends the drawer pulse (after the last copy of a sale).
    void appendDrawerPulse();

    int paperDots() const override;
    double scale() const;
    int contentWidth() const;
    int paymentQrDots() const;
    double titleFont() const override;
    double bodyFont() const override;
    double totalFont() const override;
    // A base size in pixels, scaled by the ticket's factor (clamped to
    // 0.7..1.6) and clamped to 10..42.
    double scaled(double base) const override;

    void beginJob();
    // Text of only white space appends nothing. Lines past the limit are
    // dropped. Sizes must be finite and above 0 (ArgumentError).
    QCoro::Task<void> textLine(QString text, double size, TicketTextOptions options = {}) override;
    // The label wraps (at most 4 lines) beside the value, which sits flush
    // right in the vertical middle.
    QCoro::Task<void> pairLine(QString label, QString value, double size,
                               TicketPairOptions options = {}) override;
    // Two side-by-side left-aligned blocks (seller and buyer, signatures).
    QCoro::Task<void> twoColumnText(QString left, QString right, int leftWeight, int rightWeight,
                                    double size, TicketColumnsOptions options = {}) override;
    void separator() override;
    // An encoded picture scaled down to fit (never up) and centred; empty or
    // undecodable bytes print nothing.
    QCoro::Task<void> logoImage(QByteArray bytes, TicketPictureOptions options = {}) override;
    // An uploaded payment-QR picture, shrunk by nearest neighbour.
    QCoro::Task<void> paymentQrImage(QByteArray bytes) override;
    // A QR code of the payload (level M, 4-module quiet zone). A payload too
    // long for any QR version fails with the encoder's error.
    QCoro::Task<void> paymentQrPayload(QString payload) override;
    // ESC d n; the count is clamped to 0..20 and 0 appends nothing.
    void feed(int lines = 1) override;
    // GS V B 0 (feed to the cutter and cut) or ESC J 12 (feed a little).
    void cut(bool cutting);

    QByteArray toBytes() const;

private:
    struct State;
    std::shared_ptr<State> d_;
};

}  // namespace korvanta
