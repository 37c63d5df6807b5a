#pragma once
// The public pages' own door to a shop server: the login korvanta_web, which
// may call only the public functions. A share by its token without its
// protected fields, the whole share only with the password's proof while it
// is open, a member's sign-up request, and a shop's sign-up branding. The
// connection is one PgCloudServer that is no till's session, made on the
// first call and kept.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

#include "platform/cloud/pg/pg_cloud_server.h"
#include "platform/json/json_fwd.h"

namespace korvanta::platform {

class PgPublicDoor {
public:
    static constexpr const char* kLogin = "korvanta_web";

    // The server of target; its login is replaced.
    explicit PgPublicDoor(PgCloudTarget target);
    ~PgPublicDoor();
    PgPublicDoor(const PgPublicDoor&) = delete;
    PgPublicDoor& operator=(const PgPublicDoor&) = delete;

    enum class Unlock { ok, refused, limited };
    struct Unlocked {
        Unlock status = Unlock::refused;
        std::optional<Json> share;  // with ok only
    };

    // None when there is no such share.
    QCoro::Task<std::optional<Json>> share(QString token);
    // proofHex: the lower-case hex of the password's proof key.
    QCoro::Task<Unlocked> shareUnlocked(QString token, QString proofHex);
    // Files the request shopMemberJoins/<id>; fails invalid-argument for a
    // request the server refuses, not-found for an unknown shop.
    QCoro::Task<void> join(QString id, Json body);
    // {"storeId", "shopName", "memberLogoBase64"}, or none.
    QCoro::Task<std::optional<Json>> branding(QString storeId);

private:
    PgCloudServer& server();
    PgCloudTarget target_;
    std::unique_ptr<PgCloudServer> server_;
};

}  // namespace korvanta::platform
