#pragma once
// The signed-in shop's purchase-tax (input VAT) ledger: synced entries
// (synced_entries.h) kept under "korvanta_purchaseTaxes_v1_<storeId>" and
// pushed to "shopPurchaseTaxs/<storeId>"; its 30-second timer restarts the
// watch while an error is shown and then pushes what is pending. One store
// per session store id; the demo shop keeps its ledger on the device only.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/domain/models/shop_books.h"
#include "app/services/books/synced_entries.h"
#include "platform/json/json.h"
#include "platform/state/change_notifier.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

inline constexpr qint64 kPurchaseTaxTickMs = 30000;

class PurchaseTaxStore : public SyncedEntriesStore {
public:
    static constexpr const char* kKeyPrefix = "korvanta_purchaseTaxes_v1_";

    // storeId may be empty (no shop signed in). The store reaches the cloud
    // through the shop's cloud document, or through cloud when given.
    PurchaseTaxStore(platform::EngineContext& ctx, QString storeId);
    PurchaseTaxStore(platform::EngineContext& ctx, QString storeId,
                     std::unique_ptr<SyncedEntriesCloud> cloud);
    ~PurchaseTaxStore() override;

    // Live entries, newest invoice date first; equal dates by id.
    QList<PurchaseTaxEntry> items() const;
    bool isReady() const { return loaded(); }

    // Complete after the local write and start a push without waiting.
    // upsert refuses another shop's entry, or any entry without a store id
    // (ArgumentError "ภาษีซื้อไม่ใช่ร้านนี้"); it and remove refuse before a
    // successful load or after dispose (the load's error, else
    // "ภาษีซื้อยังไม่พร้อม"). A refused local write fails the call and
    // leaves the change in memory and pending for the timer. refresh answers
    // at once for the demo shop.
    QCoro::Task<void> upsert(PurchaseTaxEntry entry);

    static QString notThisShopMessage();  // "ภาษีซื้อไม่ใช่ร้านนี้"
    static QString notReadyMessage();  // "ภาษีซื้อยังไม่พร้อม"
    static QString loadFailedMessage();  // "อ่านภาษีซื้อในเครื่องไม่สำเร็จ · เก็บข้อมูลเดิมไว้"
    static QString cloudUnreadableMessage();  // "ข้อมูลภาษีซื้อจากคลาวด์อ่านไม่ได้ · เก็บข้อมูลในเครื่องไว้"
    static QString watchFailedMessage();  // "รับภาษีซื้อจากคลาวด์ไม่สำเร็จ"
    static QString localWriteFailedMessage();  // "บันทึกภาษีซื้อในเครื่องไม่สำเร็จ"
    // "ภาษีซื้อยังไม่ซิงค์ · <reason> · เก็บไว้ในเครื่องและจะลองใหม่"
    static QString notSyncedMessage(const QString& reason);
    // "ภาษีซื้อ · <reason> · ข้อมูลในเครื่องยังอยู่"
    static QString pullFailedMessage(const QString& reason);

private:
    // items() of the entries as they stand, at the engine's version.
    mutable std::optional<QList<PurchaseTaxEntry>> items_;
    mutable quint64 itemsVersion_ = 0;
    // Each live record as last decoded, so a change decodes only what changed.
    struct Decoded {
        platform::Json record;
        PurchaseTaxEntry entry;
    };
    mutable std::unordered_map<std::string, Decoded> decoded_;
};

}  // namespace korvanta
