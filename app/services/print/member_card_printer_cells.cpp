/*
 * Builds the two member slip printers from the engine behind a container reference, both sending
 * through the engine's transport.
 */
#include "app/services/print/member_card_printer_cells.h"

#include "app/services/print/member_card_link_preparer.h"

namespace korvanta {

// The sender and the link preparer keep a pointer to the engine, so the engine must outlive the
// printer.
std::unique_ptr<MemberCardSlipPrinter> createMemberCardSlipPrinter(platform::Ref& ref) {
    platform::EngineContext& ctx = ref.engine();
    return std::make_unique<MemberCardSlipPrinter>(ctx, transportSlipSender(ctx),
                                                   defaultMemberLinkPreparer(ctx));
}

std::unique_ptr<MemberPointsSlipPrinter> createMemberPointsSlipPrinter(platform::Ref& ref) {
    platform::EngineContext& ctx = ref.engine();
    return std::make_unique<MemberPointsSlipPrinter>(ctx, transportSlipSender(ctx));
}

}  // namespace korvanta
