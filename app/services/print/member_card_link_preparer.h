#pragma once
// Where the printers get the member's portal link from.

#include "app/services/print/member_card_slip_printer.h"

namespace korvanta {

// The engine's preparer of member portal links.
MemberLinkPreparer defaultMemberLinkPreparer(platform::EngineContext& ctx);

}  // namespace korvanta
