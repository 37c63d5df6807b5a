#pragma once
// The elements a slip is laid out with, in paper order. EscPosTicket prints
// them; a recorder in the tests keeps them, so a layout can be checked
// element by element without reading pixels back.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace korvanta {

enum class TicketAlign { left, center, right };

// A line limit of std::nullopt means no limit.
inline constexpr std::optional<int> kNoLineLimit = std::nullopt;

struct TicketTextOptions {
    TicketAlign align = TicketAlign::left;
    std::optional<int> maxLines = 8;
    int weight = 500;
};

struct TicketPairOptions {
    int weight = 500;
    int rightWeight = 700;
};

struct TicketColumnsOptions {
    std::optional<int> maxLines = 14;
};

struct TicketPictureOptions {
    std::optional<int> maxWidthDots;   // default: 38 % of the paper
    std::optional<int> maxHeightDots;  // default: 56 narrow, 72 wide
    bool sharp = false;                // nearest neighbour, no trimming
};

class TicketSink {
public:
    virtual ~TicketSink() = default;

    virtual int paperDots() const = 0;
    virtual double titleFont() const = 0;
    virtual double bodyFont() const = 0;
    virtual double totalFont() const = 0;
    // A base size in pixels, scaled by the sink's factor.
    virtual double scaled(double base) const = 0;

    virtual QCoro::Task<void> textLine(QString text, double size,
                                       TicketTextOptions options = {}) = 0;
    virtual QCoro::Task<void> pairLine(QString label, QString value, double size,
                                       TicketPairOptions options = {}) = 0;
    virtual QCoro::Task<void> twoColumnText(QString left, QString right, int leftWeight,
                                            int rightWeight, double size,
                                            TicketColumnsOptions options = {}) = 0;
    virtual void separator() = 0;
    virtual QCoro::Task<void> logoImage(QByteArray bytes, TicketPictureOptions options = {}) = 0;
    virtual QCoro::Task<void> paymentQrImage(QByteArray bytes) = 0;
    virtual QCoro::Task<void> paymentQrPayload(QString payload) = 0;
    virtual void feed(int lines = 1) = 0;
};

}  // namespace korvanta
