/*
 * Builds a shop's settings in a local value, layer upon layer, and puts them in the shared cells
 * only near the end, so readers of the cells do not see a half-merged state. The session is
 * checked again after the waits, because the user may sign out or switch shop while one is
 * pending. Corrections found on the way are saved to the profile without waiting for the save.
 * Saving an edit runs the other way: shop, permission and size are checked before the first write,
 * then the profile, the cells, the session and the owner account follow in that order.
 */
#include "app/services/settings/shop_settings_hydration.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <optional>
#include <typeinfo>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_cache_cleanup.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/domain/models/member.h"
#include "app/domain/models/payment_channel.h"
#include "app/domain/store_id.h"
#include "app/services/auth/session_persistence.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/services/delivery/delivery_settings_store.h"
#include "app/services/settings/demo_shop_profile.h"
#include "app/services/settings/shop_printer_settings_store.h"
#include "app/services/settings/shop_profile_store.h"
#include "app/services/settings/shop_settings_loaders.h"
#include "app/services/settings/till_station_store.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/staff/staff_store.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;

namespace {

bool blank(const QString& text) { return text.trimmed().isEmpty(); }

// a when it is not blank, else b when b is not blank, else a; untrimmed.
QString preferNonEmpty(const QString& a, const QString& b) {
    if (!blank(a)) return a;
    if (!blank(b)) return b;
    return a;
}

// NaN never equals anything, itself included.
bool sameNumber(double a, double b) { return a == b; }

bool sameNumber(const std::optional<double>& a, const std::optional<double>& b) {
    // Two absent values are equal, but none against 0.0 is a difference, so clearing a stored
    // number counts as a change.
    if (!a || !b) return !a && !b;
    return sameNumber(*a, *b);
}

bool sameLogo(const std::optional<QByteArray>& a, const std::optional<QByteArray>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

void startProfileSave(EngineContext& ctx, const ShopSettings& settings) {
    platform::detach(ShopProfileStore::save(ctx, settings), QStringLiteral("shop profile save"));
}

// Started at once, awaited later; its failures never reach the hydration.
QCoro::Task<void> loadCouponSettings(ShopReceiptCouponLoader loader, QString storeId) {
    // The parameters are taken by value because the hydration can return at a failed liveness
    // check while this still runs, and the frame then owns what it needs. Both catches end here so
    // that the late co_await of this task does not throw.
    try {
        co_await loader(std::move(storeId));
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("coupon settings hydrate failed (") +
                           platform::errorTypeName(e) + QLatin1Char(')'));
    } catch (...) {
        platform::debugLog(QStringLiteral("coupon settings hydrate failed (unknown)"));
    }
}

// Reads the cells afresh, so it has to run after the new settings and session are set. An
// exception is logged and dropped: the settings are loaded or saved by then, and a display problem
// must not turn that into a failure.
void syncCustomerDisplayShopName(EngineContext& ctx) {
    try {
        platform::ProviderContainer& cells = ctx.providers();
        LocalCustomerDisplayBridge& bridge = cells.read(customerDisplayBridgeProvider);
        const ShopSettings settings = cells.read(shopSettingsProvider);
        const SessionPtr session = cells.read(sessionProvider);
        const QString name = resolveCustomerDisplayShopName(
            session ? std::optional<QString>(session->storeName) : std::nullopt, settings.shopName);
        // With no name to show, the display keeps the one it has.
        if (name.isEmpty()) return;
        bridge.pushLean(bridge.current().withShopBranding(settings).copyWith(name));
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("sync CD shopName failed: ") + platform::errorText(e));
    }
}

// Has to be asked before any cell is read during a load, since a wait may have ended with the
// container disposed.
bool engineOpen(EngineContext& ctx) { return !ctx.isEnding() && !ctx.providers().isDisposed(); }

}  // namespace

// The shop name and the PromptPay fields are settled one by one, with the settings' own value
// offered first. The remaining fields are taken from the account as a block or not at all.
ShopSettings mergeShopIdentity(const ShopSettings& settings, const ShopAuthAccount& account) {
    ShopSettings merged = settings;
    merged.shopName = preferRealShopName(settings.shopName, account.shopName);
    merged.promptPayId = preferNonEmpty(settings.promptPayId, account.promptPayId);
    merged.promptPayName = preferNonEmpty(settings.promptPayName, account.promptPayName);

    // One filled field keeps the whole local block, so the tax data of two sources is not mixed:
    // with a local phone and no local address, the account's address is not taken. A branch name
    // alone does not count as identity.
    const bool localIdentity = !blank(settings.address) || !blank(settings.phone) ||
                               !blank(settings.taxId) || !blank(settings.taxCompanyName);
    // An empty account must stop here, since its VAT and slip switches are copied below without a
    // blank test and would replace the local ones.
    const bool accountHasNothing =
        !account.hasShopIdentity() && blank(account.shopName) && blank(account.promptPayId);
    if (localIdentity || accountHasNothing) return merged;

    auto takeText = [](QString& field, const QString& fromAccount) {
        // A blank in the account does not wipe a local text. That matters for branchName, the one
        // text of the five that can still be filled at this point.
        if (!blank(fromAccount)) field = fromAccount;
    };
    takeText(merged.address, account.address);
    takeText(merged.phone, account.shopPhone);
    takeText(merged.taxId, account.taxId);
    takeText(merged.taxCompanyName, account.taxCompanyName);
    takeText(merged.branchName, account.branchName);
    // Switches and the rate have no blank state, so a false or a zero in the account is taken as a
    // real choice.
    merged.vatEnabled = account.vatEnabled;
    merged.vatRate = account.vatRate;
    merged.pricesIncludeVat = account.pricesIncludeVat;
    merged.printTaxOnSlip = account.printTaxOnSlip;
    merged.printLogoOnSlip = account.printLogoOnSlip;
    merged.printPromptPayOnSlip = account.printPromptPayOnSlip;
    return merged;
}

// The optional numbers and the logo go through helpers that take two absent values as equal.
// persistShopSettings refuses a staff save when this answers true, so adding a field here closes
// it to staff.
bool ownerFieldsChanged(const ShopSettings& a, const ShopSettings& b) {
    return a.shopName != b.shopName || a.address != b.address || a.phone != b.phone ||
           !sameNumber(a.shopLat, b.shopLat) || !sameNumber(a.shopLng, b.shopLng) ||
           a.taxCompanyName != b.taxCompanyName || a.taxId != b.taxId ||
           a.branchName != b.branchName || a.vatEnabled != b.vatEnabled ||
           !sameNumber(a.vatRate, b.vatRate) || a.pricesIncludeVat != b.pricesIncludeVat ||
           a.printTaxOnSlip != b.printTaxOnSlip || !sameLogo(a.logoBytes, b.logoBytes) ||
           a.receiptHeader != b.receiptHeader || a.receiptFooter != b.receiptFooter ||
           !sameNumber(a.approxCostPercent, b.approxCostPercent) ||
           !sameNumber(a.pointsPerBaht, b.pointsPerBaht) || a.promptPayId != b.promptPayId ||
           a.promptPayName != b.promptPayName || a.printPromptPayOnSlip != b.printPromptPayOnSlip ||
           !PaymentChannel::ownerSettingsUnchanged(a.paymentChannels, b.paymentChannels);
}

QCoro::Task<ShopSettings> hydrateShopSettings(EngineContext& ctx, StoreSession session,
                                              std::function<bool()> authorize,
                                              bool requireCloudSuccess) {
    platform::ProviderContainer& cells = ctx.providers();
    const QString storeId = session.storeId;
    // The engine is tested first because the later steps read a cell. An `authorize` that throws
    // counts as a refusal, so a caller that has gone away ends the load instead of failing it.
    auto stillActive = [&]() {
        if (!engineOpen(ctx)) return false;
        if (authorize) {
            try {
                if (!authorize()) return false;
            } catch (...) {
                platform::debugLog(
                    QStringLiteral("shop settings hydrate authorisation check failed (%1)")
                        .arg(platform::errorTypeName(std::current_exception())));
                return false;
            }
        }
        const SessionPtr current = cells.read(sessionProvider);
        // Only shop and staff member are compared, so a changed shop name in the session does not
        // stop the load.
        return current && current->storeId == session.storeId &&
               current->staffId == session.staffId;
    };

    // The base of the result when no profile is found, and the source of the printers when one is.
    const ShopSettings start = settingsForSession(cells.read(shopSettingsProvider), session);
    ShopSettings value = start;
    if (!stillActive()) co_return value;

    // The expired demo cache is removed before the staff and the profile are read, so neither is
    // loaded from data about to be deleted.
    if (DemoShop::isDemo(storeId)) {
        co_await removeExpiredDemoCache(ctx, storeId);
        if (!stillActive()) co_return value;
        co_await cells.read(staffStoreProvider).reloadForLogin(storeId);
        if (!stillActive()) co_return value;
    }

    // QCoro tasks start when called, so the coupons load alongside the profile and cost little
    // extra time at the await near the end. An early return leaves this load running on its own.
    QCoro::Task<void> coupons =
        loadCouponSettings(cells.read(shopReceiptCouponLoaderProvider), storeId);

    const ShopProfileLoader loadProfile = cells.read(shopProfileLoaderProvider);
    const std::optional<ShopSettings> loaded = co_await loadProfile(session, requireCloudSuccess);
    if (!stillActive()) co_return value;
    if (loaded) {
        value = *loaded;
        value.storeId = storeId;
        value.shopName = preferRealShopName(loaded->shopName, session.storeName);
        // Printers belong to the device and not to the shop, so those known before the load
        // replace the profile's. The device's stored ones, if there are any, replace them again
        // further down.
        value.slipPrinter = start.slipPrinter;
        value.stickerPrinter = start.stickerPrinter;
    }

    // The accounts have to be loaded before the lookup by store id, or an account that exists
    // could be missed.
    co_await cells.read(shopAuthStoreProvider).hydrate();
    if (!stillActive()) co_return value;
    const ShopAuthAccountPtr account = cells.read(shopAuthStoreProvider).byStoreId(storeId);

    if (account) {
        ShopSettings merged = mergeShopIdentity(value, *account);
        // Saved only when the account really added something; otherwise each sign-in would write
        // the same profile again.
        if (!(merged == value)) startProfileSave(ctx, merged);
        value = std::move(merged);
    }

    const QString accountName = account ? account->shopName.trimmed() : QString();
    // The names are offered in the order profile, session, account. The profile is saved again
    // only if the outcome differs from the name it already has.
    const QString best =
        preferRealShopName(preferRealShopName(value.shopName, session.storeName), accountName);
    if (!blank(best) && best != value.shopName) {
        value.shopName = best;
        startProfileSave(ctx, value);
    }

    // The settled name goes back to the owner account, but a bootstrap name must not replace what
    // the account holds. Both sides are compared trimmed, so stray spaces alone cause no write.
    if (account && !isBootstrapShopName(value.shopName) &&
        accountName != value.shopName.trimmed()) {
        co_await cells.read(shopAuthStoreProvider).updateShopProfile(value.shopName, storeId);
        if (!stillActive()) co_return value;
    }

    const std::optional<ShopPrinterSettings> device =
        co_await ShopPrinterSettingsStore::load(ctx, storeId);
    if (!stillActive()) co_return value;
    // Without stored device settings the printers chosen above stay, and the card reader stays as
    // the value already has it.
    if (device) {
        value.slipPrinter = device->slip;
        value.stickerPrinter = device->sticker;
        value.idCardReader = device->idCardReader;
    }

    // The lock is not offered any more; a profile that still has one is
    // stored without it.
    if (value.sessionLockMinutes != 0) {
        value.sessionLockMinutes = 0;
        startProfileSave(ctx, value);
    }
    // Neither this nor the delivery load is waited for, so a slow cloud does not hold up the
    // settings. Nothing has suspended since the last liveness check, so both start for a session
    // that is still active.
    platform::detach(TillStationStore::ensureForStore(ctx, storeId),
                     QStringLiteral("till station claim"));
    platform::detach(DeliverySettingsStore::load(ctx, storeId),
                     QStringLiteral("delivery settings load"));

    co_await std::move(coupons);
    if (!stillActive()) co_return value;

    value = protectDemoProfile(value);
    // The first write to the settings cell in this run; a load stopped earlier leaves the cell as
    // it was.
    cells.set(shopSettingsProvider, value);

    const SessionPtr current = cells.read(sessionProvider);
    if (current && current->storeName != value.shopName) {
        // Copied from the session in the cell and not from the parameter, because the liveness
        // check compares only two ids and other fields may have changed during the load.
        StoreSession renamed = *current;
        renamed.storeName = value.shopName;
        cells.set(sessionProvider, std::make_shared<const StoreSession>(renamed));
        co_await ctx.get<SessionPersistence>().saveShop(renamed);
        if (!stillActive()) co_return value;
    }

    syncCustomerDisplayShopName(ctx);
    co_return value;
}

QCoro::Task<bool> persistShopSettings(EngineContext& ctx, ShopSettings settings, bool logoChanged) {
    platform::ProviderContainer& cells = ctx.providers();
    const SessionPtr session = cells.read(sessionProvider);
    if (!session || blank(session->storeId)) co_return false;

    const QString sessionId = StoreId::normalized(session->storeId);
    const QString wanted = StoreId::normalized(settings.storeId);
    // The ids are compared in normalized form, so a mere difference in spelling does not reject
    // the save. An empty id passes and is filled in below.
    if (!wanted.isEmpty() && wanted != sessionId) co_return false;

    const ShopSettings current = cells.read(shopSettingsProvider);
    const bool owner = cells.read(isShopOwnerProvider);
    // Compared with the published settings before anything is written, so a refused staff edit
    // leaves no trace. Staff can still save when the fields compared are unchanged.
    if (!owner && (logoChanged || ownerFieldsChanged(current, settings))) co_return false;

    const QString storeId = session->storeId.trimmed();
    settings.storeId = storeId;
    const ShopSettings next = protectDemoProfile(settings);
    // A profile too large for the cloud would silently stop this and every
    // later change from reaching the shop's other tills.
    if (!ShopProfileStore::cloudDocumentFits(next)) co_return false;
    // A caller that passes false is overruled when the bytes differ, for example when the new
    // settings have no logo and the published ones have one.
    const bool logoFlag = logoChanged || !sameLogo(next.logoBytes, current.logoBytes);

    const bool saved = co_await ShopProfileStore::save(ctx, next, logoFlag);
    if (!saved) co_return false;

    const SessionPtr now = cells.read(sessionProvider);
    // The save itself worked, so the answer is true, but the cells now belong to no session or
    // another shop and must not receive these settings.
    if (!now || now->storeId != session->storeId) co_return true;

    cells.set(shopSettingsProvider, next);
    syncCustomerDisplayShopName(ctx);

    if (now->storeName != next.shopName) {
        // The session in the cell now: a staff change during the save must
        // not be undone by writing back the one read before it.
        StoreSession renamed = *now;
        renamed.storeName = next.shopName;
        cells.set(sessionProvider, std::make_shared<const StoreSession>(renamed));
        co_await ctx.get<SessionPersistence>().saveShop(renamed);
    }

    // Keeps the owner account in step with the profile. Otherwise an owner who clears address,
    // phone and tax fields would get the account's old ones back, because mergeShopIdentity fills
    // an empty identity from the account at the next load.
    ShopAuthStore::ProfileChanges changes;
    changes.address = next.address;
    changes.shopPhone = next.phone;
    changes.taxId = next.taxId;
    changes.taxCompanyName = next.taxCompanyName;
    changes.branchName = next.branchName;
    changes.vatEnabled = next.vatEnabled;
    changes.vatRate = next.vatRate;
    changes.pricesIncludeVat = next.pricesIncludeVat;
    changes.printTaxOnSlip = next.printTaxOnSlip;
    changes.printLogoOnSlip = next.printLogoOnSlip;
    changes.printPromptPayOnSlip = next.printPromptPayOnSlip;
    changes.promptPayId = next.promptPayId;
    changes.promptPayName = next.promptPayName;
    co_await cells.read(shopAuthStoreProvider).updateShopProfile(next.shopName, storeId, changes);

    syncCustomerDisplayShopName(ctx);
    co_return true;
}

}  // namespace korvanta
