#include "app/services/print/member_card_link_preparer.h"

#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace korvanta {

namespace {

const QString kNotAvailable = QStringLiteral("member portal link not available yet");

QCoro::Task<QString> linkNotAvailable(Member) {
    platform::debugLog(kNotAvailable);
    throw platform::StateError(kNotAvailable);
    co_return QString();
}

}  // namespace

MemberLinkPreparer defaultMemberLinkPreparer(platform::EngineContext&) {
    return [](Member member) { return linkNotAvailable(std::move(member)); };
}

}  // namespace korvanta
