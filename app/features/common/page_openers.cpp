/*
 * Opens pages that belong to other features by calling a function found in the engine context of
 * the given widget. Both calls share one lookup, which throws StateError when the context, the
 * opener or its function is absent.
 */
#include "app/features/common/page_openers.h"

#include <QWidget>

#include "platform/errors/errors.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

template <typename Opener>
const Opener& installed(QWidget* context, const char* what) {
    platform::EngineContext* ctx = platform::EngineContext::of(context);
    const Opener* opener = ctx ? ctx->find<Opener>() : nullptr;
    if (!opener || !opener->open)
        throw platform::StateError(QStringLiteral("%1 is not registered").arg(QLatin1String(what)));
    return *opener;
}

}  // namespace

// As a coroutine this reports a missing opener when the task is awaited; showAccountPrivacyPage
// throws at the call itself.
QCoro::Task<void> showMemberPointsSheet(QWidget* context, QString memberId) {
    co_await installed<MemberPointsSheetOpener>(context, "the member points page")
        .open(context, std::move(memberId));
}

void showAccountPrivacyPage(QWidget* context) {
    installed<AccountPrivacyOpener>(context, "the privacy page").open(context);
}

}  // namespace korvanta
