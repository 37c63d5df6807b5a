#pragma once
// The member card's QR link to the member portal: a random token kept only
// on this device, its SHA-256 registered on the member's row of the shop's
// member document, and the link that carries the token. The token never
// goes to the cloud or the log; only its hash does.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

#include "app/domain/models/member.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class MemberPointCardAccess {
public:
    static constexpr const char* kTokenKeyPrefix = "member_point_card_v1:";
    static constexpr int kTokenBytes = 24;
    static constexpr int kMaxHashes = 32;
    static constexpr qint64 kRunLimitMs = 15000;
    static constexpr qint64 kTransactionTimeoutMs = 12000;
    static constexpr int kTransactionAttempts = 2;

    // The member to the portal link.
    using Register = std::function<QCoro::Task<QString>(Member)>;

    // The member's portal link, registering this device's token hash when the
    // member does not list it yet. Concurrent calls for one member share one
    // run and its result; a run is limited to 15 s. registerStep replaces
    // _prepare (tests).
    static QCoro::Task<QString> prepare(platform::EngineContext& ctx, Member member,
                                        Register registerStep = {});

    // This device's token for the member, made and stored on first use (and
    // again when the stored value is malformed).
    static QCoro::Task<QString> localToken(platform::EngineContext& ctx, QString storeId,
                                           QString memberId);

    // The registration step: token, link, and the hash on the member's row.
    static QCoro::Task<QString> _prepare(platform::EngineContext& ctx, Member member);

    // Preparations in progress of the engine.
    static int pendingCount(platform::EngineContext& ctx);

    static QString tokenKey(const QString& storeId, const QString& memberId);
    static bool isWellFormedToken(const QString& token);

    static QString timeLimitMessage();
    static QString offlineMessage();
    static QString tokenNotSavedMessage();
    static QString syncFirstMessage();
    static QString fullMessage();
};

// "https://<portal domain>/member/#s=<storeId>&m=<memberId>&k=<token>".
// Refuses ids or a token of the wrong form ("ข้อมูล QR บัตรสมาชิกไม่ถูกต้อง")
// and a shop known to be device-only.
QString memberPortalLink(platform::EngineContext& ctx, const QString& storeId,
                         const QString& memberId, const QString& token);

QString memberPortalLinkInvalidMessage();

}  // namespace korvanta
