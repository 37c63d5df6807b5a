#include "app/services/print/member_card_link_preparer.h"

#include "app/services/members/member_point_card_access.h"

namespace korvanta {

MemberLinkPreparer defaultMemberLinkPreparer(platform::EngineContext& ctx) {
    platform::EngineContext* engine = &ctx;
    // Not a coroutine lambda: its capture would not outlive the first wait.
    return [engine](Member member) {
        return MemberPointCardAccess::prepare(*engine, std::move(member));
    };
}

}  // namespace korvanta
