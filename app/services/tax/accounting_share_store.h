#pragma once
// The shop's accounting shares, made here or taken from the shop's cloud,
// kept in one map by token under "korvanta_accounting_shares_v1" and
// published one cloud document per token ("accountingShares/<token>").
// Shares opened from a share file (or a link) that the device does not hold
// are the viewer's copies, kept in memory only. The tax files and the note of a share are
// sealed with a key derived from its password, so neither the device list,
// the cloud nor a share file holds them readable. One store per engine.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "app/domain/models/accounting_share.h"
#include "app/domain/models/sale.h"
#include "app/domain/models/shop_books.h"
#include "platform/async/async.h"
#include "platform/state/change_notifier.h"
#include "platform/state/provider_container.h"

namespace korvanta {

// What create is asked for; named, since most of it is of one type.
struct AccountingShareRequest {
    QString storeId;
    QString shopName;
    QString taxId;
    QString password;
    platform::DateTime sendAt;
    platform::DateTime expiresAt;
    bool includeSalesTax = true;
    bool includePurchaseTax = true;
    std::optional<platform::DateTime> periodFrom;
    std::optional<platform::DateTime> periodTo;
    QList<Sale> sales;
    QList<PurchaseTaxEntry> purchases;
    QString note;
    // The share this one adds purchase documents to.
    std::optional<AccountingShare> supplementOf;
};

class AccountingShareStore : public platform::ChangeNotifier {
public:
    static constexpr const char* kKey = "korvanta_accounting_shares_v1";
    static constexpr const char* kCollection = "accountingShares";
    // An opened text may not inflate past this.
    static constexpr qsizetype kOpenedTextMaxBytes = 256LL * 1024 * 1024;

    explicit AccountingShareStore(platform::EngineContext& ctx);
    ~AccountingShareStore() override;

    // Reads the device list once; every call answers the first call's run.
    QCoro::Task<void> hydrate();
    // The shop's shares, newest createdAt first.
    QList<AccountingShare> forStore(const QString& storeId) const;

    // Validates, builds and stores the share, then publishes it; a failed
    // publish leaves it unpublished until a sync. Fails with the Thai text
    // of the first rule it breaks.
    QCoro::Task<AccountingShare> create(AccountingShareRequest request);
    // Revoked for good; its sealed texts are emptied, here and in the cloud.
    QCoro::Task<void> revoke(QString token);
    // Publishes the shop's unpublished revocations, takes the shop's cloud
    // shares over (a share revoked here stays revoked) and publishes the
    // rest; a share that fails or does not fit never stops the others.
    // Never fails but for an unreadable device-only marker; failures go to
    // lastError once all are tried.
    QCoro::Task<void> syncStore(QString storeId);
    // The share as the cloud holds it now (the local one without a cloud);
    // none when missing or unreadable. The map is left as it is.
    QCoro::Task<std::optional<AccountingShare>> fetchForViewer(QString token);
    // The share of that token read again and opened with the password,
    // only while it is accessible; none otherwise. Its sealed form is kept
    // in the map (not written). Fails with invalidShareMessage() for the
    // right password over texts that do not open.
    QCoro::Task<std::optional<AccountingShare>> fetchUnlockedForViewer(AccountingShare share,
                                                                       QString password);
    // A share read from a share file, kept as the viewer's copy only: it
    // never replaces a held share, is never listed under a shop, written or
    // published. Fails with invalidShareMessage() for an empty token.
    QCoro::Task<void> importSharePack(AccountingShare share);

    // Lower-case hex SHA-256 of the proof key of the trimmed password and
    // the salt (padded base64url of 16 bytes); "" for another salt.
    static QString hashPassword(const QString& password, const QString& salt);
    // Lower-case hex of that proof key itself (what a shop server checks
    // against the hash); "" for another salt. Derives on a worker.
    static QCoro::Task<QString> passwordProofOnWorker(QString password, QString salt);
    static bool verifyPassword(const AccountingShare& share, const QString& password);
    // The share with its four texts opened; none for a wrong password.
    // Fails with invalidShareMessage() when a text does not open.
    static std::optional<AccountingShare> openShare(const AccountingShare& share,
                                                    const QString& password);
    // Both derive a key (a tenth of a second): these run on a worker.
    static QCoro::Task<bool> verifyPasswordOnWorker(AccountingShare share, QString password);
    static QCoro::Task<std::optional<AccountingShare>> openShareOnWorker(AccountingShare share,
                                                                         QString password);
    static QString publicUrl(const QString& token);

    bool cloudAvailable() const;
    bool hydrated() const;
    // The share's document did not fit the cloud when last published: it
    // stays on this device and its share file opens it.
    bool keptOnDevice(const QString& token) const;
    bool syncing() const;
    std::optional<QString> lastError() const;
    std::optional<platform::DateTime> lastSyncedAt() const;

    static QString shortPasswordMessage();  // "รหัสผ่านลิงก์ต้องมีอย่างน้อย 8 ตัวอักษร"
    static QString expiryMessage();  // "วันหมดอายุต้องหลังวันเริ่มส่งข้อมูล"
    static QString supplementBaseMessage();  // "เอกสารเพิ่มเติมต้องเป็นร้านและรอบข้อมูลเดิม"
    static QString nothingToSupplementMessage();  // "ไม่มีเอกสารภาษีซื้อเพิ่มเติมที่ยังไม่เคยส่งในรอบนี้"
    static QString revokeUnpublishedMessage();  // "ลบลิงก์บนคลาวด์ไม่สำเร็จ — กรุณาซิงค์อีกครั้ง"
    static QString syncFailedMessage();  // "ซิงค์ไม่สำเร็จ — กดปุ่มซิงค์เพื่อลองใหม่"
    static QString invalidShareMessage();  // "ไฟล์แชร์ไม่ถูกต้อง"

    struct Impl;

private:
    std::shared_ptr<Impl> d_;
};

inline const platform::StoreProvider<AccountingShareStore> accountingShareStoreProvider{
    "accountingShareStore", [](platform::Ref& ref) {
        auto store = std::make_unique<AccountingShareStore>(ref.engine());
        platform::detach(store->hydrate(), QStringLiteral("accounting share hydrate"));
        return store;
    }};

}  // namespace korvanta
