/*
 * Adapts the generic ledger entry functions to promotions: merging and building live entries pass
 * the promotion record kind along, while tombstones and revisions need no kind.
 */
#include "app/services/promo/promotion_entries.h"

#include "app/services/books/ledger_entries.h"

namespace korvanta {

using platform::Json;

const LedgerRecordKind& promotionRecordKind() {
    // The parsed promotion is thrown away; the reader is called only for the exception that
    // Promotion::fromJson can raise on a record it cannot read.
    static const LedgerRecordKind kind{"promotion",
                                       [](const Json& record) { Promotion::fromJson(record); }};
    return kind;
}

Json mergePromotionEntries(const QString& storeId, Json first, Json second) {
    return mergeLedgerEntries(promotionRecordKind(), storeId, std::move(first), std::move(second));
}

Json livePromotionEntry(const Promotion& promotion, const QString& storeId,
                        const QString& revision) {
    return liveLedgerEntry(promotionRecordKind(), promotion.id, storeId, revision,
                           promotion.toJson());
}

Json promotionTombstone(const QString& id, const QString& storeId, const QString& revision) {
    return ledgerTombstone(id, storeId, revision);
}

bool isPromotionTombstone(const Json& entry) { return isLedgerTombstone(entry); }

QString promotionRevision(const Json& entry) { return ledgerRevision(entry); }

}  // namespace korvanta
