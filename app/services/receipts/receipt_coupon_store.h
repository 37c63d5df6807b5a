#pragma once
// Receipt coupons of a shop: the issuing rule and the coupons receipts
// printed, on the device first and in the cloud best effort. No cloud
// failure reaches a caller; the device copy answers instead.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

#include "app/domain/models/receipt_coupon.h"
#include "platform/state/engine_context.h"

namespace korvanta {

// The engine's memory of each shop's coupon rule (normalised store id).
class ReceiptCouponSettingsCache {
public:
    ReceiptCouponSettingsCache() = default;
    QHash<QString, ReceiptCouponSettings> byStore;
};

class ReceiptCouponStore {
public:
    static constexpr const char* kSettingsPrefix = "korvanta_receipt_coupon_settings_v1_";
    static constexpr const char* kCouponsPrefix = "korvanta_receipt_coupons_v1_";
    static constexpr int kMaxStored = 400;
    static constexpr int kCodeRetries = 5;

    static QCoro::Task<ReceiptCouponSettings> loadSettingsLocal(platform::EngineContext& ctx,
                                                                QString storeId);
    // The device copy brought in line with the cloud's (the cloud's wins).
    static QCoro::Task<ReceiptCouponSettings> loadSettings(platform::EngineContext& ctx,
                                                           QString storeId);
    // Fails only when the device write fails.
    static QCoro::Task<void> saveSettings(platform::EngineContext& ctx,
                                          ReceiptCouponSettings settings, QString storeId);

    // Makes, stores and starts uploading a new coupon (the caller checked
    // that the bill qualifies).
    static QCoro::Task<IssuedCoupon> issue(platform::EngineContext& ctx,
                                           platform::DateTime issuedAt,
                                           std::optional<QString> memberId, QString receiptNo,
                                           QString saleId, ReceiptCouponSettings settings,
                                           QString storeId);
    // The cloud copy merged with the device copy (a redeemed device copy
    // wins over an unredeemed cloud copy), else the device copy.
    static QCoro::Task<std::optional<IssuedCoupon>> lookup(platform::EngineContext& ctx,
                                                           QString storeId, QString code);
    // The device copy only: no cloud call, so a sale can check its coupon
    // again at the moment it is stored.
    static std::optional<IssuedCoupon> lookupLocal(platform::EngineContext& ctx,
                                                   const QString& storeId, const QString& code);
    // The Thai reason the coupon cannot be used on a bill of that goods
    // total, or none.
    static QCoro::Task<std::optional<QString>> validateForRedeem(platform::EngineContext& ctx,
                                                                 QString code, bool isMember,
                                                                 QString storeId, double billTotal);
    // A coupon already redeemed keeps its first redemption.
    static QCoro::Task<void> markRedeemed(platform::EngineContext& ctx,
                                          platform::DateTime redeemedAt, QString code,
                                          QString saleId, QString storeId);
    // The device list merged with the cloud's, newest first.
    static QCoro::Task<QList<IssuedCoupon>> listIssued(platform::EngineContext& ctx,
                                                       QString storeId);

    static QString normalizeCode(const QString& text);
    static bool looksLikeCode(const QString& text);
    // "98" + ten secure-random digits.
    static QString generateCode();

    static QString notFoundMessage();  // "ไม่พบรหัสคูปอง"
    static QString alreadyUsedMessage();  // "คูปองนี้ถูกใช้ไปแล้ว"
    static QString expiredMessage();      // "คูปองหมดอายุแล้ว"
    static QString membersOnlyMessage();  // "คูปองนี้ใช้ได้เฉพาะสมาชิก — เลือกลูกค้าสมาชิกก่อน"
    static QString minSpendMessage(double minimum);
};

}  // namespace korvanta
