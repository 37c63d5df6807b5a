#pragma once
// Customer sign-up by link: the shop's public sign-up address, the request
// documents the sign-up page files in "shopMemberJoins", the shop devices'
// read, watch and consumption of them. Consumption is allowed only for
// requests this engine has read, so a device never marks another shop's.

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>

#include "app/domain/models/member.h"
#include "platform/async/listener_registration.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

struct MemberJoinRequest {
    QString storeId;
    QString phone;
    std::optional<QString> name;
};

class MemberJoinCloud {
public:
    static constexpr const char* kCollection = "shopMemberJoins";
    static constexpr int kConsumeChunk = 400;
    static constexpr int kPullAttempts = 2;
    static constexpr qint64 kPullTimeoutMs = 8000;

    // kWebHost + "/m/" + the normalised store id. Refuses a shop known on
    // this device to be device-only.
    static QString joinUrl(platform::EngineContext& ctx, const QString& storeId);

    // Files a request (one whole-document write) and answers the member it
    // describes; the member's point-card token stays on this device.
    static QCoro::Task<Member> submitJoin(platform::EngineContext& ctx, MemberJoinRequest request);

    // The shop's requests not yet consumed: (document id, member).
    static QCoro::Task<QList<QPair<QString, Member>>> pullPending(platform::EngineContext& ctx,
                                                                  QString storeId);

    // Whether the shop has requests not yet consumed, at every change. The
    // demo shop gives one false; an empty id or no cloud gives nothing.
    // Callbacks run from the event loop; removing the registration ends it.
    static platform::ListenerRegistration watchPending(
        platform::EngineContext& ctx, const QString& storeId, std::function<void(bool)> onValue,
        std::function<void(std::exception_ptr)> onError);

    // Marks requests read by pullPending in this engine as consumed, in
    // chunks of 400 committed in order. Any id not read here refuses the
    // whole call before anything is written.
    static QCoro::Task<void> markConsumed(platform::EngineContext& ctx, QStringList documentIds);

    static bool cloudAvailable(platform::EngineContext& ctx);

    static QString noShopMessage();
    static QString cloudNotReadyMessage();
    static QString badPhoneMessage();
    static QString unknownRequestMessage();
};

}  // namespace korvanta
