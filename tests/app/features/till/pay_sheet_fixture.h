#pragma once
// The pay sheet as the screen tests open it: silent, with an empty card journal.

#include "app/features/till/pay/pay_sheet.h"
#include "platform/json/json.h"

namespace korvanta::testing {

inline PaySheet* quietPaySheet(platform::EngineContext& ctx) {
    auto* sheet = new PaySheet(ctx);
    PaySheetSounds quiet;
    quiet.tap = [] {};
    sheet->state().setSounds(quiet);
    PayBoltJournal none;
    none.pending = [](QString) -> QCoro::Task<std::optional<platform::Json>> {
        co_return std::nullopt;
    };
    sheet->state().setBoltJournal(none);
    return sheet;
}

}  // namespace korvanta::testing
