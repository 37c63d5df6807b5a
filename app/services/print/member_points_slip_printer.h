#pragma once
// One change of a member's points as the slip "ใบรายการแต้มสมาชิก", for the
// member to keep.

#include <QByteArray>
#include <QCoro/QCoroTask>

#include "app/domain/models/member.h"
#include "app/domain/models/shop_settings.h"
#include "app/services/print/member_card_slip_printer.h"
#include "app/services/print/ticket_sink.h"

namespace korvanta {

struct MemberPointsPrintLimits {
    static constexpr qint64 kBuildMs = 30000;
    static constexpr qint64 kSendMs = 60000;
    qint64 buildMs = kBuildMs;
    qint64 sendMs = kSendMs;
};

class MemberPointsSlipPrinter {
public:
    MemberPointsSlipPrinter(platform::EngineContext& ctx, SlipSender sender,
                            MemberPointsPrintLimits limits = {});

    // True once the bytes were handed to the printer. A build past its limit
    // fails with a plain time-out.
    QCoro::Task<bool> print(MemberPointsEvent event, Member member, ShopSettings settings) const;
    // Refuses an event of another member before any ticket is made.
    static QCoro::Task<QByteArray> build(MemberPointsEvent event, Member member,
                                         ShopSettings settings);
    // The slip's lines after the prologue, up to the cut.
    static QCoro::Task<void> write(TicketSink& t, const MemberPointsEvent& event,
                                   const Member& member, const ShopSettings& settings);

    static QString sourceLabel(const QString& source);
    // "dd/MM/yyyy HH:mm" of the time as recorded.
    static QString recordedTime(const platform::DateTime& time);

private:
    platform::EngineContext* ctx_;
    SlipSender sender_;
    MemberPointsPrintLimits limits_;
};

}  // namespace korvanta
