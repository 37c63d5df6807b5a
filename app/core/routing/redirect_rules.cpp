/*
 * Decides whether a path may be shown or where to go instead. The rules themselves depend only on
 * the path and a set of inputs; the engine's redirect gathers those inputs afresh from the cells
 * on each run, and the refresh sources tell the router when to run it again.
 */
#include "app/core/routing/redirect_rules.h"

#include <QRegularExpression>

#include "app/core/providers/app_cells.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {
const QString kLogin = QStringLiteral("/login");
const QString kBoot = QStringLiteral("/boot");
const QString kSuperAdmin = QStringLiteral("/superadmin");

bool isShopPhonePath(const QString& path) {
    // Anchored to the whole path, so a phone number followed by a further segment does not count
    // as public.
    static const QRegularExpression phone(
        QRegularExpression::anchoredPattern(QStringLiteral("/0[0-9]{9}/?")));
    return phone.match(path).hasMatch();
}
}  // namespace

bool isSignInPath(const QString& path) {
    return path == kLogin || path == QLatin1String("/register-shop") ||
           path == QLatin1String("/join-shop-server");
}

bool isPublicPath(const QString& path) {
    if (isShopPhonePath(path) || path == QLatin1String("/customer-display")) return true;
    // The closing slash matters: without it "/p" would make every path starting with p public.
    for (const char* prefix : {"/share/", "/price-check/", "/p/", "/m/"})
        if (path.startsWith(QLatin1String(prefix))) return true;
    return false;
}

// The order of the rules matters: sign-in is settled first, then catalog loading, then staff
// rights, and the first match wins.
std::optional<QString> appRedirect(const QString& path, const RedirectInputs& in) {
    if (path.startsWith(kSuperAdmin) && path != kSuperAdmin) return kSuperAdmin;
    const bool open = isSignInPath(path) || isPublicPath(path);
    if (!in.signedIn && !open) return kLogin;
    if (in.signedIn && isSignInPath(path)) return kBoot;
    // Leaving out the boot page itself keeps it from redirecting to itself while the catalog
    // loads.
    if (in.signedIn && !in.catalogReady && path != kBoot && !open) return kBoot;
    if (path == QLatin1String("/admin/settings")) return QStringLiteral("/admin");
    if (in.signedIn && path.startsWith(QLatin1String("/admin"))) {
        const auto needed = permissionForStaffPath(path);
        // A path with no required right passes. With the catalog ready, the till matches none of
        // these rules, so a refused member stays there.
        if (needed && !in.permissions.count(*needed)) return QStringLiteral("/till");
    }
    return std::nullopt;
}

RedirectInputs currentRedirectInputs(platform::EngineContext& ctx,
                                     const StaffPermissionsSource& permissions) {
    auto& cells = ctx.providers();
    RedirectInputs in;
    in.signedIn = cells.read(sessionProvider) != nullptr;
    in.catalogReady = cells.read(catalogReadyProvider);
    // Signed out or without a source, the rights stay empty.
    if (in.signedIn && permissions.current) in.permissions = permissions.current();
    return in;
}

platform::RouteRedirect engineRedirect(platform::EngineContext& ctx,
                                       StaffPermissionsSource permissions) {
    // The returned function keeps this pointer, so the engine must outlive the router; the rights
    // source is moved in and kept.
    platform::EngineContext* engine = &ctx;
    return [engine, permissions = std::move(permissions)](
               const platform::RouterState& state) -> std::optional<QString> {
        return appRedirect(state.path, currentRedirectInputs(*engine, permissions));
    };
}

std::vector<platform::RefreshSource> redirectRefreshSources(
    platform::EngineContext& ctx, const StaffPermissionsSource& permissions) {
    auto& cells = ctx.providers();
    std::vector<platform::RefreshSource> out{platform::refreshOnCell(cells, sessionProvider),
                                             platform::refreshOnCell(cells, catalogReadyProvider)};
    if (permissions.changes) out.push_back(permissions.changes);
    return out;
}

}  // namespace korvanta
