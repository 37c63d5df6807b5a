// Changes to stored sales (bill edits, voids, returns, upload marks) and the
// merge of cloud copies into the history. They change memory only; the
// persist step writes them and merges with what the other engine stored.

#include "app/domain/store_id.h"
#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_history_queue_state.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/log.h"

namespace korvanta {

using platform::StateError;

namespace {

using Impl = MemorySaleQueue::Impl;

// Compares all three member fields. update uses it to spot a member edit, and staleMemberSnapshot
// uses it to recognise a cloud copy that predates that edit.
bool sameMember(const Sale& a, const Sale& b) {
    return a.memberId == b.memberId && a.memberPhone == b.memberPhone &&
           a.memberName == b.memberName;
}

// Turns the lines into JSON text so two bills can be compared in one step. The order of the lines
// counts, so the same lines in another order are a change.
QString linesText(const Sale& s) {
    platform::Json list = platform::Json::array();
    for (const auto& l : s.lines) list.push_back(l.toJson());
    return platform::jsonDump(list);
}

bool hasRefunds(const Sale& s) { return !s.refundDocumentIds.isEmpty() || s.returnInfo != nullptr; }

// One payment with edc set is enough, so a bill paid partly in cash and partly by card terminal
// also counts.
bool hasCardTerminalPayment(const Sale& s) {
    for (const auto& p : s.payments)
        if (p.edc) return true;
    return false;
}

// A single line whose product id starts with svc_ makes the whole bill a service bill, even beside
// ordinary goods.
bool isCounterServiceBill(const Sale& s) {
    for (const auto& l : s.lines)
        if (l.productId.startsWith(QLatin1String("svc_"))) return true;
    return false;
}

bool blank(const std::optional<QString>& s) { return !s || s->trimmed().isEmpty(); }

// Cloud copies that still carry the member a local edit replaced are stale
// until the cloud has caught up.
bool staleMemberSnapshot(Impl& d, const SaleRef& local, const Sale& incoming) {
    // Without a mark from update, a differing member is accepted as a normal cloud change.
    if (!d.memberEdited.contains(local->key())) return false;
    if (!sameMember(local->sale(), incoming)) return true;
    // The cloud copy now agrees with the local member, so the mark has done its work. Dropping it
    // lets later member changes from the cloud through again.
    if (local->sale().cloudSynced) d.memberEdited.remove(local->key());
    return false;
}

}  // namespace

// Replaces the stored row with the same key; a sale that is not in the history is ignored. Both
// refusals throw before put, so a rejected edit leaves memory as it was.
QCoro::Task<void> MemorySaleQueue::update(Sale next) {
    auto d = d_;
    const SaleRowKey k = saleKeyOf(next);
    const SaleRef* current = d->rows.find(k);
    if (!current) co_return;
    const SaleRef oldRow = *current;
    const Sale& old = oldRow->sale();

    // A bill with refunds can still take edits to fields outside this list, such as the member.
    // Amounts, lines, payments, return data and status must stay equal.
    if (hasRefunds(old)) {
        const bool unchanged = linesText(old) == linesText(next) && old.total == next.total &&
                               old.subtotal == next.subtotal && old.change == next.change &&
                               old.payments == next.payments && old.returnInfo == next.returnInfo &&
                               old.returnedQuantities == next.returnedQuantities &&
                               old.refundDocumentIds == next.refundDocumentIds &&
                               old.discount == next.discount && old.vatAmount == next.vatAmount &&
                               old.status == next.status;
        if (!unchanged) throw StateError(QStringLiteral("บิลที่มีการคืนสินค้าและใบลดหนี้แก้ยอดหรือยกเลิกไม่ได้"));
    }
    // Status is not compared here, so a locked service bill can still change to voided while its
    // lines and amounts stay fixed.
    if (!old.canEditBill() && isCounterServiceBill(old)) {
        const bool unchanged = linesText(old) == linesText(next) && old.subtotal == next.subtotal &&
                               old.discount == next.discount && old.total == next.total &&
                               old.vatAmount == next.vatAmount && old.change == next.change &&
                               old.payments == next.payments;
        if (!unchanged)
            throw StateError(QStringLiteral("บิลบริการแก้ไขไม่ได้ กรุณายกเลิกบิลแล้วทำรายการใหม่"));
    }
    // Worked out before next is moved into the row below, since next must not be read after that.
    const bool memberChanged = !sameMember(old, next);
    // An unsynced row is skipped by mergeRemoteSales and cacheHistoryReceipt, which protects the
    // new member until the upload is marked.
    if (memberChanged) next.cloudSynced = false;
    d->put(makeSaleRef(std::move(next)));
    // Marked before listeners run, so a merge they start sees the change.
    if (memberChanged) d->memberEdited.insert(k);
    d->notify();
    // A member change waits for the flush to finish before the caller continues; other edits just
    // schedule a persist.
    if (memberChanged) {
        d->dirty = true;
        QCoro::Task<void> flushing = flushSaleHistory(d);
        co_await std::move(flushing);
    } else {
        d->schedulePersist();
    }
}

// Answers nullopt when the id resolves to no row, otherwise the bill as it now stands. A blank
// reason gives back the unchanged bill without an error, so callers should look at the returned
// status.
QCoro::Task<std::optional<Sale>> MemorySaleQueue::voidSale(QString reason, QString saleId,
                                                           QString storeId) {
    auto d = d_;
    const auto k = d->resolveKey(saleId, storeId);
    if (!k) co_return std::nullopt;
    const SaleRef row = *d->rows.find(*k);
    const Sale& s = row->sale();
    // Checked first, so voiding twice keeps the first reason and time and does not throw.
    if (s.status == SaleStatus::voided) co_return s;
    if (hasRefunds(s)) throw StateError(QStringLiteral("ใช้ประวัติการคืนสินค้า บิลนี้ยกเลิกซ้ำไม่ได้"));
    if (hasCardTerminalPayment(s))
        throw StateError(QStringLiteral("บิล EDC ต้องยืนยัน void/คืนเงินจริงจากผู้ให้บริการก่อน"));
    const QString trimmed = reason.trimmed();
    if (trimmed.isEmpty()) co_return s;
    Sale voided = s;
    voided.status = SaleStatus::voided;
    voided.setCancelReason(trimmed);
    voided.setCancelledAt(d->clock->now());
    // Puts the bill back among those not uploaded, and keeps merges from replacing the void with
    // an older cloud copy.
    voided.cloudSynced = false;
    d->put(makeSaleRef(voided));
    d->notify();
    d->schedulePersist();
    co_return voided;
}

// Stores one receipt fetched from the cloud, replacing the whole local row unless that row is
// unsynced, has a newer member edit, or is voided while the incoming copy is not.
QCoro::Task<void> MemorySaleQueue::cacheHistoryReceipt(Sale incoming) {
    auto d = d_;
    if (incoming.id.isEmpty()) co_return;
    const SaleRowKey k = saleKeyOf(incoming);
    const SaleRef* current = d->rows.find(k);
    if (current) {
        const SaleRef row = *current;
        if (!row->sale().cloudSynced) co_return;  // the local version is newer
        if (staleMemberSnapshot(*d, row, incoming)) co_return;
        if (row->sale().status == SaleStatus::voided && incoming.status != SaleStatus::voided)
            co_return;
        // Stock and print marks describe what happened on this device, so they are carried over
        // from the local row.
        incoming.stockApplied = row->sale().stockApplied;
        incoming.receiptPrinted = row->sale().receiptPrinted;
    } else {
        incoming.stockApplied = true;
    }
    incoming.cloudSynced = true;
    d->put(makeSaleRef(std::move(incoming)), {}, true);
    d->notify();
    d->schedulePersist();
}

// Stores the returned bill and its credit note together, with one notification and one flush, so
// listeners are not told of one without the other.
QCoro::Task<void> MemorySaleQueue::cacheReturnCommit(Sale source, Sale creditNote, bool onDevice) {
    auto d = d_;
    const SaleRowKey sk = saleKeyOf(source);
    const SaleRowKey ck = saleKeyOf(creditNote);
    // Both bills need an id and the same scope, and must be two different rows; otherwise the
    // second put would overwrite the first.
    if (source.id.isEmpty() || creditNote.id.isEmpty() || sk.scope != ck.scope || sk == ck)
        throw StateError(QStringLiteral("ข้อมูลบิลคืนสินค้าไม่ตรงกับร้านหรือบิลเดิม"));
    // This points into the row table, so both reads through it have to come before the puts below,
    // which can replace that row.
    const SaleRef* stored = d->rows.find(sk);
    // A return kept on the device reached no cloud: the bill keeps its mark
    // and the note waits for an upload, should the shop join a server.
    source.cloudSynced = onDevice ? (stored && (*stored)->sale().cloudSynced) : true;
    if (onDevice) creditNote.cloudSynced = false;
    source.stockApplied = stored ? (*stored)->sale().stockApplied : true;
    d->put(makeSaleRef(std::move(source)), {}, true);
    d->put(makeSaleRef(std::move(creditNote)), {}, true);
    d->notify();
    d->dirty = true;
    QCoro::Task<void> flushing = flushSaleHistory(d);
    co_await std::move(flushing);
}

QCoro::Task<int> MemorySaleQueue::pullFromCloud(QString storeId) {
    auto d = d_;
    if (!d->pull) {
        platform::debugLog(QStringLiteral("sale cloud pull not available yet"));
        co_return 0;
    }
    // A local copy keeps the callable alive until the await ends; a coroutine made from a lambda
    // reads its captures from that object.
    const CloudPull pull = d->pull;
    QCoro::Task<QList<Sale>> pulling = pull(storeId);
    const QList<Sale> answer = co_await std::move(pulling);
    // The queue can go away during the wait. mergeRemoteSales runs on this, so the check must come
    // before that call.
    if (d->gone()) co_return 0;
    const QString shop = StoreId::normalized(storeId);
    if (answer.isEmpty() || shop.isEmpty()) co_return 0;
    QList<Sale> mine;
    for (const Sale& s : answer)
        if (StoreId::normalized(s.storeId) == shop) mine.append(s);
    QCoro::Task<int> merging = mergeRemoteSales(std::move(mine));
    co_return co_await std::move(merging);
}

// Adds unknown sales and brings three kinds of change into synced rows: a void, more refunds, or a
// buyer where none was stored. Returns the number of rows added or changed.
QCoro::Task<int> MemorySaleQueue::mergeRemoteSales(QList<Sale> incoming) {
    auto d = d_;
    int count = 0;
    for (Sale& in : incoming) {
        if (in.id.isEmpty()) continue;
        const SaleRowKey k = saleKeyOf(in);
        const SaleRef* current = d->rows.find(k);
        if (!current) {
            // Stock stays with the till that sold it: a copy from another
            // till must never be taken again by this till's stock recovery.
            in.cloudSynced = true;
            in.stockApplied = true;
            d->put(makeSaleRef(std::move(in)), {}, true);
            ++count;
            continue;
        }
        const SaleRef local = *current;
        const Sale& l = local->sale();
        if (!l.cloudSynced) continue;  // the local change wins and will be uploaded
        if (staleMemberSnapshot(*d, local, in)) continue;
        const bool becameVoided = in.status == SaleStatus::voided && l.status != SaleStatus::voided;
        // Compares counts, not ids: one refund here and two incoming takes the incoming lists,
        // while two against two changes nothing.
        const bool moreRefunds = in.refundDocumentIds.size() > l.refundDocumentIds.size();
        const bool buyerAdded = blank(l.buyerName()) && !blank(in.buyerName());
        if (!becameVoided && !moreRefunds && !buyerAdded) continue;
        Sale result = l;
        result.cloudSynced = true;
        if (moreRefunds) {
            result.returnedQuantities = in.returnedQuantities;
            result.refundDocumentIds = in.refundDocumentIds;
        }
        // A void takes the entire incoming bill, replacing the refund fields copied just above,
        // and then restores this device's stock and print marks.
        if (becameVoided) {
            result = in;
            result.cloudSynced = true;
            result.stockApplied = l.stockApplied;
            result.receiptPrinted = l.receiptPrinted;
        } else if (buyerAdded) {
            result.setBuyerName(in.buyerName());
            result.setBuyerTaxId(in.buyerTaxId());
            result.setBuyerAddress(in.buyerAddress());
        }
        d->put(makeSaleRef(std::move(result)));
        ++count;
    }
    if (count > 0) {
        d->notify();
        d->schedulePersist();
    }
    co_return count;
}

// Marks a row uploaded when it still matches the copy that was sent. A bill edited during the
// upload stays pending, so the edit goes up next time.
QCoro::Task<void> MemorySaleQueue::markSyncedMany(QStringList saleIds, QString storeId,
                                                  QList<Sale> uploaded) {
    auto d = d_;
    QHash<SaleRowKey, SaleRef> sent;
    for (Sale& s : uploaded) {
        SaleRef r = makeSaleRef(std::move(s));
        sent.insert(r->key(), r);
    }
    bool changed = false;
    for (const QString& id : saleIds) {
        const auto k = d->resolveKey(id, storeId);
        if (!k) continue;
        const SaleRef row = *d->rows.find(*k);
        if (row->sale().cloudSynced) continue;
        // An id with no sent copy yields an empty ref and is skipped, leaving that row pending.
        const SaleRef copy = sent.value(*k);
        if (!copy || !sameUpload(row, copy)) continue;  // changed while the batch was on its way
        Sale next = row->sale();
        next.cloudSynced = true;
        d->put(makeSaleRef(std::move(next)));
        changed = true;
    }
    if (changed) {
        d->notify();
        d->schedulePersist();
    }
    co_return;
}

// Clears the upload mark on a shop's readable rows so they count as not uploaded, and returns how
// many were cleared. A blank store id matches nothing and gives 0.
QCoro::Task<int> MemorySaleQueue::forgetUploadMarks(QString storeId) {
    auto d = d_;
    const QString shop = StoreId::normalized(storeId);
    // Rows are gathered first and changed afterwards, because put alters the table that forEach is
    // walking.
    QList<SaleRef> marked;
    if (!shop.isEmpty())
        d->rows.forEach([&](const SaleRowKey&, const SaleRef& r) {
            if (r->shopId() == shop && r->head().cloudSynced && !r->unreadable()) marked.append(r);
        });
    for (const SaleRef& r : marked) {
        const Sale& s = r->head();
        d->put(withFlags(r, false, s.stockApplied, s.receiptPrinted));
    }
    if (marked.isEmpty()) co_return 0;
    d->notify();
    d->dirty = true;
    QCoro::Task<void> flushing = flushSaleHistory(d);
    co_await std::move(flushing);
    co_return int(marked.size());
}

}  // namespace korvanta
