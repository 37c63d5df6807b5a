/*
 * Turns each public request into one SQL function call and reads the JSON text it answers with.
 * The calls go through server(), which builds the connection object on first use and hands back
 * the same one afterwards. Arguments travel as bound parameters, so a visitor's text is not joined
 * into the SQL. Answers that are read pass through objectOf, where absent text and JSON of another
 * kind both become none.
 */
#include "platform/cloud/pg/pg_public_door.h"

#include "platform/json/json.h"

namespace korvanta::platform {

namespace {

std::optional<Json> objectOf(const std::optional<QByteArray>& text) {
    if (!text) return std::nullopt;
    Json j = jsonParseUtf8(*text);
    if (!j.is_object()) return std::nullopt;
    return j;
}

}  // namespace

PgPublicDoor::PgPublicDoor(PgCloudTarget target) : target_(std::move(target)) {
    target_.login = QString::fromLatin1(kLogin);
}

PgPublicDoor::~PgPublicDoor() = default;

PgCloudServer& PgPublicDoor::server() {
    if (!server_) {
        PgCloudServerOptions options;
        options.tillSession = false;
        server_ = std::make_unique<PgCloudServer>(target_, options);
    }
    return *server_;
}

QCoro::Task<std::optional<Json>> PgPublicDoor::share(QString token) {
    co_return objectOf(
        co_await server().callForText("SELECT korvanta.public_share($1)", {token.toUtf8()}));
}

QCoro::Task<PgPublicDoor::Unlocked> PgPublicDoor::shareUnlocked(QString token, QString proofHex) {
    const std::optional<Json> answer = objectOf(co_await server().callForText(
        "SELECT korvanta.public_share_unlocked($1, $2)", {token.toUtf8(), proofHex.toLatin1()}));
    Unlocked out;
    const std::string status =
        answer && (*answer)["status"].is_string() ? (*answer)["status"].get<std::string>() : "";
    // The status starts as refused and is raised only by an exact match, so an unknown status, or
    // an "ok" whose share is not an object, stays refused.
    if (status == "limited") out.status = Unlock::limited;
    if (status == "ok" && (*answer)["share"].is_object()) {
        out.status = Unlock::ok;
        out.share = (*answer)["share"];
    }
    co_return out;
}

// The answer's text is dropped: a request that failed is known by the exception passing through
// co_await.
QCoro::Task<void> PgPublicDoor::join(QString id, Json body) {
    co_await server().callForText("SELECT korvanta.public_join($1, $2)",
                                  {id.toUtf8(), QByteArray::fromStdString(jsonDumpUtf8(body))});
}

QCoro::Task<std::optional<Json>> PgPublicDoor::branding(QString storeId) {
    co_return objectOf(
        co_await server().callForText("SELECT korvanta.public_branding($1)", {storeId.toUtf8()}));
}

}  // namespace korvanta::platform
