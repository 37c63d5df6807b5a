/*
 * Declares the container entries for the two slip printers, each pairing a key with its create
 * function.
 */
#pragma once
// The engine's member card and points slip printers.

#include "app/services/print/member_card_slip_printer.h"
#include "app/services/print/member_points_slip_printer.h"
#include "platform/state/provider_container.h"

namespace korvanta {

std::unique_ptr<MemberCardSlipPrinter> createMemberCardSlipPrinter(platform::Ref& ref);
std::unique_ptr<MemberPointsSlipPrinter> createMemberPointsSlipPrinter(platform::Ref& ref);

// Inline, so all source files that include the header share one provider object.
inline const platform::Provider<MemberCardSlipPrinter> memberCardSlipPrinterProvider{
    "memberCardSlipPrinter", createMemberCardSlipPrinter};
inline const platform::Provider<MemberPointsSlipPrinter> memberPointsSlipPrinterProvider{
    "memberPointsSlipPrinter", createMemberPointsSlipPrinter};

}  // namespace korvanta
