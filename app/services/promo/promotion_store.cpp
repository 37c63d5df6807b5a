/*
 * Supplies the promotion side of a synced-entries store: the wording and settings the base class
 * works with, a typed sorted list, and a guarded write. Entries live in the base class as JSON;
 * items() turns the live ones into Promotion values and keeps that list until the version moves
 * on. upsert goes the other way, from Promotion to JSON, and leaves storing to the base class's
 * put.
 */
#include "app/services/promo/promotion_store.h"

#include <algorithm>

#include "app/services/promo/promotion_cloud.h"
#include "app/services/promo/promotion_entries.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace korvanta {

using platform::EngineContext;
using platform::Json;

namespace {

const SyncedEntriesShape& promotionLedgerKind() {
    // The values are positional, so their order must follow the fields of SyncedEntriesShape. The
    // last two callbacks ignore the exception they receive, so the user sees one fixed text
    // whatever the cause.
    static const SyncedEntriesShape kind{
        PromotionStore::kKeyPrefix,
        "promotions",
        &promotionRecordKind(),
        &promotionDocumentKind(),
        kPromotionTickMs,
        &PromotionStore::notReadyMessage,
        &PromotionStore::loadFailedMessage,
        &PromotionStore::cloudUnreadableMessage,
        &PromotionStore::watchFailedMessage,
        &PromotionStore::localWriteFailedMessage,
        [](std::exception_ptr) { return PromotionStore::notSyncedMessage(); },
        [](std::exception_ptr) { return PromotionStore::pullFailedMessage(); }};
    return kind;
}

}  // namespace

QString PromotionStore::notThisShopMessage() { return QStringLiteral("โปรโมชั่นไม่ใช่ร้านนี้"); }
QString PromotionStore::notReadyMessage() { return QStringLiteral("โปรโมชั่นยังไม่พร้อม"); }
QString PromotionStore::loadFailedMessage() {
    return QStringLiteral("อ่านโปรโมชั่นในเครื่องไม่สำเร็จ · เก็บข้อมูลเดิมไว้");
}
QString PromotionStore::notSyncedMessage() {
    return QStringLiteral("โปรโมชั่นยังไม่ซิงค์ เก็บไว้ในเครื่องและจะลองใหม่");
}
QString PromotionStore::pullFailedMessage() {
    return QStringLiteral("โหลดโปรโมชั่นจากคลาวด์ไม่สำเร็จ · ข้อมูลในเครื่องยังอยู่");
}
QString PromotionStore::cloudUnreadableMessage() {
    return QStringLiteral("ข้อมูลโปรโมชั่นจากคลาวด์อ่านไม่ได้ · เก็บข้อมูลในเครื่องไว้");
}
QString PromotionStore::watchFailedMessage() { return QStringLiteral("รับโปรโมชั่นจากคลาวด์ไม่สำเร็จ"); }
QString PromotionStore::localWriteFailedMessage() {
    return QStringLiteral("บันทึกโปรโมชั่นในเครื่องไม่สำเร็จ");
}

PromotionStore::PromotionStore(EngineContext& ctx, QString storeId)
    : SyncedEntriesStore(ctx, std::move(storeId), promotionLedgerKind()) {}

PromotionStore::~PromotionStore() = default;

QList<Promotion> PromotionStore::items() const {
    // The list is reused only while the version is the one it was built at. The optional is tested
    // as well because itemsVersion_ starts at 0, which alone could not tell a list never built
    // from one built at version 0.
    if (items_ && itemsVersion_ == version()) return *items_;
    QList<Promotion> out;
    const Json& all = entries();
    for (auto it = all.begin(); it != all.end(); ++it) {
        const Json& entry = it.value();
        if (isPromotionTombstone(entry)) continue;
        try {
            out.append(Promotion::fromJson(entry.at("promotion")));
        } catch (...) {
            // Merged entries were read once already; this only guards memory.
            platform::debugLog(QStringLiteral("promotion item read failed: ") +
                               platform::errorTypeName(std::current_exception()));
        }
    }
    // std::sort does not keep equal elements in order, so the id settles equal names and the list
    // does not reshuffle between rebuilds.
    std::sort(out.begin(), out.end(), [](const Promotion& a, const Promotion& b) {
        if (a.name != b.name) return a.name < b.name;
        return a.id < b.id;
    });
    items_ = out;
    itemsVersion_ = version();
    return out;
}

QCoro::Task<void> PromotionStore::upsert(Promotion promotion) {
    // The shop check comes first, so another shop's promotion is refused before it is converted or
    // handed to put.
    requireOwnShop(promotion.storeId, notThisShopMessage());
    // A figure JSON cannot hold fails here, before anything changes.
    Json record = promotion.toJson();
    co_await put(promotion.id, std::move(record));
}

}  // namespace korvanta
