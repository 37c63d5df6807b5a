#pragma once
// The signed-in shop's bill promotions: synced entries (synced_entries.h)
// kept under "korvanta_promotions_v1_<storeId>" and pushed to
// "shopPromotions/<storeId>", retried every 30 seconds. One store per
// session store id; the demo shop keeps its promotions on the device only.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "app/domain/models/promotion.h"
#include "app/services/books/synced_entries.h"
#include "platform/json/json.h"
#include "platform/state/change_notifier.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

inline constexpr qint64 kPromotionTickMs = 30000;

class PromotionStore : public SyncedEntriesStore {
public:
    static constexpr const char* kKeyPrefix = "korvanta_promotions_v1_";

    PromotionStore(platform::EngineContext& ctx, QString storeId);
    ~PromotionStore() override;

    // Live promotions by name (code units), equal names by id.
    QList<Promotion> items() const;

    // Complete after the local write and start a push without waiting.
    // upsert refuses another shop's promotion ("โปรโมชั่นไม่ใช่ร้านนี้");
    // it and remove refuse before a successful load or after dispose (the
    // load's error, else "โปรโมชั่นยังไม่พร้อม"). A refused local write fails
    // the call and leaves the change in memory and pending for the timer.
    QCoro::Task<void> upsert(Promotion promotion);

    static QString notThisShopMessage();  // "โปรโมชั่นไม่ใช่ร้านนี้"
    static QString notReadyMessage();  // "โปรโมชั่นยังไม่พร้อม"
    static QString loadFailedMessage();  // "อ่านโปรโมชั่นในเครื่องไม่สำเร็จ · เก็บข้อมูลเดิมไว้"
    static QString notSyncedMessage();  // "โปรโมชั่นยังไม่ซิงค์ เก็บไว้ในเครื่องและจะลองใหม่"
    static QString pullFailedMessage();  // "โหลดโปรโมชั่นจากคลาวด์ไม่สำเร็จ · ข้อมูลในเครื่องยังอยู่"
    static QString cloudUnreadableMessage();  // "ข้อมูลโปรโมชั่นจากคลาวด์อ่านไม่ได้ · เก็บข้อมูลในเครื่องไว้"
    static QString watchFailedMessage();  // "รับโปรโมชั่นจากคลาวด์ไม่สำเร็จ"
    static QString localWriteFailedMessage();  // "บันทึกโปรโมชั่นในเครื่องไม่สำเร็จ"

private:
    // items() of the entries as they stand, at the engine's version.
    mutable std::optional<QList<Promotion>> items_;
    mutable quint64 itemsVersion_ = 0;
};

}  // namespace korvanta
