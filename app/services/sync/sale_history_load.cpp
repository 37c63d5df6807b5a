// Reading the sale history: the move of an old one-text history into rows
// at the first start, hydration (rows read on the writer thread, turned into
// sales on workers, handed to the queue in one step) and the catch-up on
// rows the other engine wrote.

#include <QHash>
#include <QSet>
#include <algorithm>
#include <type_traits>

#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/services/sync/sale_history_queue_state.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/memory/heap_trim.h"
#include "platform/memory/mapped_bytes.h"
#include "platform/prefs/collection_rows.h"
#include "platform/prefs/preference_reader.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::PreferenceBatch;
using platform::PreferenceRawRow;
using platform::PreferenceRow;
using platform::PreferenceRowChanges;
using platform::PreferenceRowPage;
using platform::PreferenceRows;
using platform::PreferenceValue;
using platform::RowOrder;

namespace {

using Impl = MemorySaleQueue::Impl;

QString collectionName() { return QString::fromLatin1(kSaleHistoryCollection); }
QString historyKey() { return QString::fromLatin1(kSaleHistoryKey); }

// Up to this many rows are read on the event loop: a worker costs more.
constexpr qsizetype kLoopRows = 32;

// ---- rows into sales -------------------------------------------------------------

// The stored texts of the history, read again one row at a time for a
// record asked for before the decode in the background reached it: beside
// the writer thread, so that the read never waits behind its jobs.
class StoredSaleTexts final : public SaleTextSource {
public:
    explicit StoredSaleTexts(const std::shared_ptr<platform::PreferenceBacking>& backing)
        : reader_(backing) {}
    QByteArray textOf(const SaleRowKey& key) const override {
        const std::optional<PreferenceRow> row =
            reader_.read(collectionName(), saleRowKeyText(key));
        if (!row) throw platform::FormatError(QStringLiteral("sale row no longer stored"));
        return row->text.toUtf8();
    }

private:
    mutable platform::PreferenceReader reader_;
};

// Rows read with their heads only, still to be decoded whole from their
// texts read again: each with its row key and revision as read, so that a
// row written since is left to its own record.
struct Undecoded {
    std::vector<SaleRef> rows;
    std::vector<QString> keys;
    std::vector<quint64> revisions;
    QHash<QString, size_t> at;  // row key → place, built by the decode
};

struct ReadRows {
    std::vector<SaleRef> sales;  // the readable rows, in row order
    int unreadable = 0;
    QString firstError;  // the error type of the first unreadable row
    std::shared_ptr<Undecoded> undecoded = std::make_shared<Undecoded>();
};

QByteArray takeUtf8(PreferenceRow& row) {
    QByteArray utf8 = row.text.toUtf8();
    row.text = QString();
    return utf8;
}
QByteArray takeUtf8(PreferenceRawRow& row) { return std::move(row.utf8); }

// Runs on any thread; every text is freed once read. Lazily: each sale is
// checked and its head read, the rest decoded later (decodeInBackground)
// from its text read again through source; the page's block of texts goes
// with the page.
template <typename Row>
ReadRows readRows(QList<Row> stored, bool lazily, std::shared_ptr<platform::MappedBytes> block = {},
                  std::shared_ptr<const SaleTextSource> source = {}) {
    const qsizetype n = stored.size();
    std::vector<SaleRef> sales(static_cast<size_t>(n));
    std::vector<QString> errors(static_cast<size_t>(n));
    Row* rows = stored.data();  // detached here, before the workers share it
    platform::forEachChunk(n, [&](qsizetype from, qsizetype to) {
        SaleDateCache dates;
        for (qsizetype i = from; i < to; ++i) {
            Row& row = rows[i];
            QByteArray utf8 = takeUtf8(row);
            // Old elements that were never sales are kept as they are stored.
            if (isUnreadableRowKeyText(row.key)) continue;
            try {
                SaleRef sale;
                if constexpr (std::is_same_v<Row, PreferenceRawRow>) {
                    if (block) {
                        const char* text = block->data() + row.textAt;
                        sale = lazily ? scanSaleSpan(block, text, row.textSize, &dates)
                                      : makeSaleRef(decodeSaleText(
                                            QByteArray::fromRawData(text, row.textSize)));
                    }
                }
                if (!sale) {
                    sale =
                        lazily ? scanSaleUtf8(std::move(utf8)) : makeSaleRef(decodeSaleText(utf8));
                }
                if (isSaleRowKeyTextOf(row.key, sale->key()))
                    sales[size_t(i)] = std::move(sale);
                else
                    errors[size_t(i)] = QStringLiteral("row under another key");
            } catch (const std::exception& e) {
                errors[size_t(i)] = platform::errorTypeName(e);
            }
        }
    });
    ReadRows out;
    out.sales.reserve(size_t(n));
    for (qsizetype i = 0; i < n; ++i) {
        if (!errors[size_t(i)].isEmpty() && out.unreadable++ == 0)
            out.firstError = errors[size_t(i)];
        if (SaleRef& sale = sales[size_t(i)]) {
            if (!sale->isDecoded()) {
                if (source) sale->readTextFrom(source);
                out.undecoded->rows.push_back(sale);
                out.undecoded->keys.push_back(std::move(rows[i].key));
                out.undecoded->revisions.push_back(rows[i].revision);
            }
            out.sales.push_back(std::move(sale));
        }
    }
    return out;
}

ReadRows readRowsWhole(QList<PreferenceRow> stored) { return readRows(std::move(stored), false); }
ReadRows readRowsLazily(PreferenceRowPage page, std::shared_ptr<const SaleTextSource> source) {
    return readRows(std::move(page.rows), true, std::move(page.texts), std::move(source));
}

// Appends the rows of a later page.
void appendRows(ReadRows& into, ReadRows&& page) {
    if (page.unreadable > 0 && into.unreadable == 0) into.firstError = page.firstError;
    into.unreadable += page.unreadable;
    if (into.sales.empty()) {
        into.sales = std::move(page.sales);
        into.undecoded = std::move(page.undecoded);
        return;
    }
    into.sales.insert(into.sales.end(), std::make_move_iterator(page.sales.begin()),
                      std::make_move_iterator(page.sales.end()));
    Undecoded& u = *into.undecoded;
    Undecoded& p = *page.undecoded;
    u.rows.insert(u.rows.end(), std::make_move_iterator(p.rows.begin()),
                  std::make_move_iterator(p.rows.end()));
    u.keys.insert(u.keys.end(), std::make_move_iterator(p.keys.begin()),
                  std::make_move_iterator(p.keys.end()));
    u.revisions.insert(u.revisions.end(), p.revisions.begin(), p.revisions.end());
}

struct HydratedRows {
    OrderedRows<SaleRef> rows;
    ReceiptDays receiptDays;
    QList<SaleRowKey> demoSeed;
    int unreadable = 0;
    QString firstError;
    std::shared_ptr<Undecoded> undecoded;
};

// Room for the sales of a long day beyond the stored ones, so that the
// first sales after start never grow (copy and rehash) the whole history on
// the event loop.
qsizetype rowsRoomFor(qsizetype stored) { return stored + qMax<qsizetype>(4096, stored / 8); }

HydratedRows buildRows(ReadRows read) {
    HydratedRows out;
    out.unreadable = read.unreadable;
    out.firstError = read.firstError;
    out.undecoded = std::move(read.undecoded);
    out.rows.reserve(rowsRoomFor(qsizetype(read.sales.size())));
    for (SaleRef& sale : read.sales) {
        if (sale->head().soldBy == QLatin1String("demo")) out.demoSeed.append(sale->key());
        const SaleRowKey k = sale->key();
        out.receiptDays[receiptDayOf(sale->head().receiptNo)].append(k);
        out.rows.set(k, std::move(sale));
    }
    // The same for the keys of each day: a day's list grown by the first
    // sale after start is copied whole on the event loop.
    for (QList<SaleRowKey>& keys : out.receiptDays)
        keys.reserve(keys.size() + qMax<qsizetype>(16, keys.size() / 8));
    return out;
}

// What held holds when its coroutine ends, however it ends (the queue gone,
// a wait failed), is freed on a worker.
template <typename T>
struct FreedOnWorker {
    std::shared_ptr<T>& held;
    ~FreedOnWorker() { platform::freeOnWorker(std::move(held)); }
};

template <typename Row>
qsizetype rowCount(const QList<Row>& rows) {
    return rows.size();
}
qsizetype rowCount(const PreferenceRowPage& page) { return page.rows.size(); }

// fn(rows) on the loop for a few rows, else on a worker.
template <typename R, typename Rows, typename F>
QCoro::Task<R> offTheLoop(std::shared_ptr<platform::WaitScope> waits, Rows rows, F fn) {
    if (rowCount(rows) <= kLoopRows) co_return fn(std::move(rows));
    QCoro::Task<R> working = platform::onWorker<R>(
        [rows = std::move(rows), fn]() mutable { return fn(std::move(rows)); }, std::move(waits));
    R value = co_await std::move(working);
    co_return value;
}

// Rows per page of the stored history: each page is one job of the writer
// thread, so the catalog's and the till's reads and writes run between them.
constexpr int kPageRows = 1000;

struct StoredRows {
    ReadRows read;
    quint64 revision = 0;
};

// Every stored row, page by page, each page read as UTF-8 and scanned on
// the workers while the next one is read.
QCoro::Task<StoredRows> readStoredRows(std::shared_ptr<Impl> d) {
    auto out = std::make_shared<StoredRows>();
    auto source = std::make_shared<const StoredSaleTexts>(d->prefs->backing());
    QCoro::Task<PreferenceRowPage> reading = d->collection->readPage(0, kPageRows);
    bool first = true;
    const FreedOnWorker<StoredRows> freeing{out};
    while (true) {
        PreferenceRowPage page = co_await std::move(reading);
        stopIfGone(*d);
        if (first) out->revision = page.revision;
        first = false;
        const std::optional<qint64> next = page.next;
        if (next) reading = d->collection->readPage(*next, kPageRows);
        // The rows so far grow on the worker that scans the page: growing a
        // hundred thousand of them takes the loop milliseconds of new pages.
        // Nothing else touches them until the scan is back.
        QCoro::Task<bool> scanning =
            offTheLoop<bool>(d->waits, std::move(page), [out, source](PreferenceRowPage rows) {
                appendRows(out->read, readRowsLazily(std::move(rows), source));
                return true;
            });
        co_await std::move(scanning);
        stopIfGone(*d);
        if (!next) break;
    }
    co_return std::move(*out);
}

void logUnreadable(int count, const QString& firstError) {
    if (count == 0) return;
    platform::debugLog(QStringLiteral("sale history rows unreadable, skipped: %1 (%2)")
                           .arg(count)
                           .arg(firstError));
}

QCoro::Task<HydratedRows> buildOffTheLoop(std::shared_ptr<platform::WaitScope> waits,
                                          ReadRows read) {
    if (qsizetype(read.sales.size()) <= kLoopRows) co_return buildRows(std::move(read));
    auto held = std::make_shared<ReadRows>(std::move(read));
    QCoro::Task<HydratedRows> working = platform::onWorker<HydratedRows>(
        [held] { return buildRows(std::move(*held)); }, std::move(waits));
    HydratedRows built = co_await std::move(working);
    co_return built;
}

// ---- the old history into rows ---------------------------------------------------

// One row the move writes.
struct MovedRow {
    QString key;
    QString text;
    QString shop;
    bool readable = false;
};

// What one move writes in its transaction.
struct MovePlan {
    QList<MovedRow> rows;
    // The rows of the old text, ready to write when no shop is fenced.
    PreferenceBatch textRows;
    QSet<QString> taken;  // row keys stored or moved already
    QSet<QString> shops;
    OldHistory old;  // without its elements
    // The value of a damaged old text, to keep under a key of its own.
    std::optional<PreferenceValue> damaged;
    // The old text, which the rows point into: it outlives their write.
    QString text;
};

// Reads the old text and splits it into rows, on a worker. The text is read
// through a view of this worker's own: the event loop's view never loads it
// (it is hundreds of megabytes at 50,000 sales).
std::shared_ptr<MovePlan> planMove(std::shared_ptr<platform::PreferenceBacking> backing,
                                   QList<PreferenceRow> existing, bool hasText) {
    auto plan = std::make_shared<MovePlan>();
    plan->taken.reserve(existing.size());
    for (const PreferenceRow& r : std::as_const(existing)) plan->taken.insert(r.key);
    existing = {};
    plan->old.complete = true;
    if (!hasText) return plan;
    std::optional<PreferenceValue> value;
    {
        platform::PreferenceStore view(backing);
        value = view.value(historyKey());
    }
    if (const QString* text = value ? std::get_if<QString>(&*value) : nullptr) {
        plan->text = *text;
        if (!text->isEmpty()) plan->old = readOldHistory(plan->text);
    } else if (value) {
        plan->old.complete = false;
        plan->old.damage = QStringLiteral("not a text");
    }
    if (!plan->old.complete) plan->damaged = std::move(value);
    const QChar* base = plan->text.constData();
    const QString collection = collectionName();
    for (OldHistoryElement& e : plan->old.elements) {
        if (plan->taken.contains(e.rowKey)) continue;
        plan->taken.insert(e.rowKey);
        MovedRow row{std::move(e.rowKey), QString::fromRawData(base + e.pos, e.len),
                     std::move(e.shop), e.readable};
        if (!row.shop.isEmpty()) plan->shops.insert(row.shop);
        plan->textRows.upsertRow(collection, row.key, row.text);
        plan->rows.append(std::move(row));
    }
    plan->old.elements = {};
    return plan;
}

QString damagedKeyFor(const platform::PreferenceStore& prefs, const platform::Clock& clock) {
    const QString base = historyKey() + QLatin1String(kDamagedHistoryInfix) +
                         QString::number(clock.nowUtc().millis());
    QString key = base;
    for (int n = 2; prefs.containsKey(key); ++n) key = base + u'_' + QString::number(n);
    return key;
}

// The sales of the moved rows, for memory when their write was refused.
QCoro::Task<QList<SaleRef>> salesOf(std::shared_ptr<platform::WaitScope> waits,
                                    std::shared_ptr<MovePlan> plan) {
    QList<PreferenceRow> rows;
    for (const MovedRow& r : std::as_const(plan->rows))
        if (r.readable) rows.append(PreferenceRow{r.key, r.text, 0});
    QCoro::Task<ReadRows> reading =
        offTheLoop<ReadRows>(std::move(waits), std::move(rows), readRowsWhole);
    ReadRows read = co_await std::move(reading);
    QList<SaleRef> out;
    out.reserve(qsizetype(read.sales.size()));
    for (SaleRef& s : read.sales) out.append(std::move(s));
    co_return out;
}

// A journal entry as the row it becomes: its sale's row, or an unreadable
// row of its own when it is not a sale of its key.
MovedRow journalRow(const QString& journalKey, const QString& text) {
    MovedRow row{QString(), text, QString(), false};
    try {
        const SaleRef sale = parseSaleRow(text);
        if (journalKey == saleJournalKey(sale->key()) ||
            journalKey == legacySaleJournalKey(sale->sale().id)) {
            row.key = saleRowKeyText(sale->key());
            row.shop = fenceShopOfStoreId(sale->sale().storeId);
            row.readable = true;
            return row;
        }
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("sale journal entry unreadable, kept as a row: ") +
                           platform::errorTypeName(e));
    }
    row.shop = fenceShopOfText(text);
    row.key = unreadableRowKeyText(row.shop, text);
    return row;
}

// Moves an old history text and its journal entries into rows in one
// transaction that also removes them (a damaged text is moved aside as it
// is, under a key of its own). A row already stored wins over the old
// history, and the text wins over a journal entry. Answers the sales that
// could not be written: memory holds them until the next start moves them.
QCoro::Task<QList<SaleRef>> moveOldHistoryLocked(std::shared_ptr<Impl> d) {
    QList<SaleRef> unsaved;
    const QString key = historyKey();
    QStringList journal;
    for (const QString& k : d->prefs->keys())
        if (isSaleJournalKey(k)) journal.append(k);
    std::stable_partition(journal.begin(), journal.end(), [](const QString& k) {
        return k.startsWith(QLatin1String(kSaleJournalPrefix));
    });
    const bool hasText = d->prefs->containsKey(key);
    if (!hasText && journal.isEmpty()) co_return unsaved;

    PreferenceRows existing;
    {
        QCoro::Task<PreferenceRows> listing = d->collection->readAll(RowOrder::Key);
        existing = co_await std::move(listing);
    }
    stopIfGone(*d);
    std::shared_ptr<platform::PreferenceBacking> backing = d->prefs->backing();
    QCoro::Task<std::shared_ptr<MovePlan>> planning = platform::onWorker<std::shared_ptr<MovePlan>>(
        [backing, rows = std::move(existing.rows), hasText]() mutable {
            return planMove(backing, std::move(rows), hasText);
        },
        d->waits);
    std::shared_ptr<MovePlan> plan = co_await std::move(planning);
    stopIfGone(*d);

    QList<MovedRow> journalRows;
    QStringList removedKeys;
    if (hasText) removedKeys.append(key);
    for (const QString& jk : journal) {
        const std::optional<PreferenceValue> value = d->prefs->value(jk);
        const QString* text = value ? std::get_if<QString>(&*value) : nullptr;
        if (!text) {
            platform::debugLog(QStringLiteral("sale journal entry is not a text, left alone"));
            continue;
        }
        MovedRow row = journalRow(jk, *text);
        removedKeys.append(jk);
        if (plan->taken.contains(row.key)) continue;
        plan->taken.insert(row.key);
        if (!row.shop.isEmpty()) plan->shops.insert(row.shop);
        journalRows.append(std::move(row));
    }
    plan->rows.append(journalRows);
    const QString damagedKey = plan->damaged ? damagedKeyFor(*d->prefs, *d->clock) : QString();

    // The fence may answer after the engine went (its store with it): then
    // the write is dropped.
    platform::PreferenceStore* prefs = d->prefs;
    platform::EngineAliveFlag alive = platform::engineAlive(*d->ctx);
    auto write = [prefs, alive, plan, journalRows, removedKeys,
                  damagedKey](QSet<QString> fenced) -> QCoro::Task<bool> {
        const QString collection = collectionName();
        PreferenceBatch batch;
        if (fenced.isEmpty()) {
            batch = std::move(plan->textRows);
            for (const MovedRow& r : journalRows) batch.upsertRow(collection, r.key, r.text);
        } else {
            // Rows of a fenced shop are not moved: they go with the old text.
            for (const MovedRow& r : std::as_const(plan->rows))
                if (!fenced.contains(r.shop)) batch.upsertRow(collection, r.key, r.text);
        }
        if (plan->damaged) batch.setValue(damagedKey, *plan->damaged);
        for (const QString& k : removedKeys) batch.removeValue(k);
        if (!alive->load(std::memory_order_acquire)) return droppedWrite();
        return prefs->commit(std::move(batch));
    };
    bool moved = false;
    try {
        QCoro::Task<bool> writing =
            d->ctx->get<AccountDeletionLocalFence>().guardedRows(plan->shops, std::move(write));
        moved = co_await std::move(writing);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("sale history move into rows failed: ") +
                           platform::errorTypeName(e));
    }
    stopIfGone(*d);
    const OldHistory& old = plan->old;
    if (plan->damaged) {
        platform::debugLog(QStringLiteral("sale history damaged, readable sales kept: ") +
                           (old.damage.isEmpty() ? QStringLiteral("unknown") : old.damage));
        d->damagedHistory = true;
    }
    if (old.unreadable > 0)
        platform::debugLog(QStringLiteral("sale history elements that are not sales kept: %1 (%2)")
                               .arg(old.unreadable)
                               .arg(old.unreadableError));
    if (!moved) {
        platform::debugLog(
            QStringLiteral("sale history not moved into rows, kept for the next start"));
        QCoro::Task<QList<SaleRef>> reading = salesOf(d->waits, plan);
        unsaved = co_await std::move(reading);
    }
    // The old text is freed on a worker (the store dropped its copy with the write).
    platform::freeOnWorker(std::move(plan));
    co_return unsaved;
}

// ---- decoding in the background ---------------------------------------------------

// Rows per page the decode reads again and decodes in one job of a worker.
constexpr int kDecodePageRows = 250;

struct DecodedPage {
    std::vector<SaleRef> unreadable;
    QString firstError;
    std::optional<qint64> next;
};

// On a worker: the sales of one page read again beside the writer thread
// (no sale's write waits for it), each taken by its record when that is
// still the record of the very row read (same revision, not decoded
// meanwhile). A row removed since is not read: its record reads its own
// text when asked, and finds none.
DecodedPage decodePage(Undecoded& all, platform::PreferenceReader& reader, qint64 after,
                       SaleTextPool& texts) {
    if (all.at.isEmpty() && !all.keys.empty()) {
        all.at.reserve(qsizetype(all.keys.size()));
        for (size_t i = 0; i < all.keys.size(); ++i) all.at.insert(all.keys[i], i);
        all.keys = {};
    }
    DecodedPage out;
    out.next = reader.visitPage(
        collectionName(), after, kDecodePageRows,
        [&](const QString& key, quint64 revision, QByteArrayView text) {
            const auto it = all.at.constFind(key);
            if (it == all.at.cend()) return;
            const size_t i = *it;
            const SaleRef& record = all.rows[i];
            if (all.revisions[i] != revision || record->isDecoded()) return;
            try {
                Sale sale = decodeSaleText(QByteArray::fromRawData(text.data(), text.size()));
                texts.share(sale);
                record->adoptDecoded(std::move(sale));
            } catch (const std::exception& e) {
                if (out.unreadable.empty()) out.firstError = platform::errorTypeName(e);
                out.unreadable.push_back(record);
            }
        });
    return out;
}

// Resumes once no sale of this queue is being made durable: the decode
// stands aside while the till writes one.
QCoro::Task<void> standAsideForSales(std::shared_ptr<Impl> d) {
    while (true) {
        platform::SharedTask<void> writing;
        for (const platform::SharedTask<void>& w : std::as_const(d->enqueues))
            if (!w.isDone()) {
                writing = w;
                break;
            }
        if (!writing.isValid()) co_return;
        platform::Completer<void> done;
        const std::shared_ptr<platform::WaitScope> waits = d->waits;
        const quint64 held = waits->hold(done);
        if (!done.isCompleted())
            writing.onDone([done, waits, held]() mutable {
                waits->release(held);
                done.complete();
            });
        co_await done;
        stopIfGone(*d);
    }
}

// Reads the stored rows again a page at a time and decodes them on one
// worker (the other workers stay free), so that only a page of texts is
// held at once; a row whose whole text turns out unreadable leaves memory
// as it would have at hydration. A record the decode never reaches (its
// row written or gone since) reads its own text when asked. Stops when the
// queue goes, leaving what it held to a worker.
QCoro::Task<void> decodeInBackground(std::shared_ptr<Impl> d, std::shared_ptr<Undecoded> all) {
    const FreedOnWorker<Undecoded> freeing{all};
    int unreadable = 0;
    QString firstError;
    bool erased = false;
    auto reader = std::make_shared<platform::PreferenceReader>(d->prefs->backing());
    std::optional<qint64> after = 0;
    while (after) {
        DecodedPage done;
        try {
            QCoro::Task<void> standing = standAsideForSales(d);
            co_await std::move(standing);
            QCoro::Task<DecodedPage> decoding = platform::onWorker<DecodedPage>(
                [all, reader, from = *after, texts = d->texts]() {
                    return decodePage(*all, *reader, from, *texts);
                },
                d->waits);
            done = co_await std::move(decoding);
        } catch (const std::exception& e) {
            if (d->gone()) co_return;
            platform::debugLog(QStringLiteral("sale history not read again to decode: ") +
                               platform::errorTypeName(e));
            break;
        }
        if (d->gone()) co_return;
        after = done.next;
        for (const SaleRef& row : done.unreadable) {
            if (unreadable++ == 0) firstError = done.firstError;
            const SaleRowKey& k = row->key();
            const SaleRef* current = d->rows.find(k);
            if (current && *current == row && !d->pendingWrites.contains(k)) {
                d->rows.erase(k);
                erased = true;
            }
        }
    }
    logUnreadable(unreadable, firstError);
    if (erased) d->notify();
    platform::freeOnWorker(std::move(all));
    QCoro::Task<bool> trimming = platform::onWorker<bool>(
        [] {
            platform::trimHeap();
            return true;
        },
        d->waits);
    co_await std::move(trimming);
}

void startDecoding(const std::shared_ptr<Impl>& d, std::shared_ptr<Undecoded> undecoded) {
    if (!undecoded || undecoded->rows.empty()) return;
    platform::detach(decodeInBackground(d, std::move(undecoded)),
                     QStringLiteral("sale history decode"));
}

// ---- hydration -------------------------------------------------------------------

struct HydrationRead {
    StoredRows stored;
    QList<SaleRef> unsaved;
};

QCoro::Task<HydrationRead> readForHydrationLocked(std::shared_ptr<Impl> d) {
    // The lock may come free only once the queue went.
    stopIfGone(*d);
    HydrationRead out;
    try {
        // The other engine may have moved the old history meanwhile.
        QCoro::Task<void> reloading = d->prefs->reload();
        co_await std::move(reloading);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("sale history: preferences not reloaded: ") +
                           platform::errorTypeName(e));
    }
    stopIfGone(*d);
    QCoro::Task<QList<SaleRef>> moving = moveOldHistoryLocked(d);
    out.unsaved = co_await std::move(moving);
    QCoro::Task<StoredRows> reading = readStoredRows(d);
    out.stored = co_await std::move(reading);
    co_return out;
}

// Every row read again: a catch-up that no longer knows every removal.
QCoro::Task<void> rereadLocked(std::shared_ptr<Impl> d) {
    QCoro::Task<StoredRows> reading = readStoredRows(d);
    StoredRows stored = co_await std::move(reading);
    if (d->gone()) co_return;
    const quint64 revision = stored.revision;
    QCoro::Task<HydratedRows> building = buildOffTheLoop(d->waits, std::move(stored.read));
    HydratedRows built = co_await std::move(building);
    if (d->gone()) co_return;
    logUnreadable(built.unreadable, built.firstError);
    d->adoptStored(std::move(built.rows), std::move(built.receiptDays), false);
    d->revision = revision;
    d->ownWrites.clear();
    d->notify();
    startDecoding(d, std::move(built.undecoded));
}

}  // namespace

QCoro::Task<void> hydrateSaleHistory(std::shared_ptr<Impl> d) {
    QCoro::Task<QSet<QString>> fence = d->ctx->get<AccountDeletionLocalFence>().fencedStores();
    co_await std::move(fence);
    if (d->gone()) co_return;

    auto action = [d]() -> QCoro::Task<HydrationRead> { return readForHydrationLocked(d); };
    QCoro::Task<HydrationRead> locked = d->lock->run(std::move(action));
    HydrationRead read = co_await std::move(locked);
    if (d->gone()) co_return;
    const quint64 revision = read.stored.revision;
    QCoro::Task<HydratedRows> building = buildOffTheLoop(d->waits, std::move(read.stored.read));
    HydratedRows built = co_await std::move(building);
    if (d->gone()) {
        platform::freeOnWorker(std::make_shared<HydratedRows>(std::move(built)));
        co_return;
    }
    logUnreadable(built.unreadable, built.firstError);
    for (const SaleRef& sale : read.unsaved) {
        if (built.rows.contains(sale->key())) continue;
        built.rows.set(sale->key(), sale);
        built.receiptDays[receiptDayOf(sale->head().receiptNo)].append(sale->key());
        d->insertPermits.insert(sale->key());
    }
    d->adoptStored(std::move(built.rows), std::move(built.receiptDays), true);
    d->revision = revision;

    // The demo seed never outlives a start.
    for (const auto& k : built.demoSeed) d->remove(k);
    if (!built.demoSeed.isEmpty()) {
        d->dirty = true;
        QCoro::Task<void> flushing = flushSaleHistory(d);
        co_await std::move(flushing);
        if (d->gone()) co_return;
    }

    d->hydrated = true;
    d->notify();
    if (d->damagedHistory && d->owner) Q_EMIT d->owner->damagedHistoryFound();
    startDecoding(d, std::move(built.undecoded));
}

QCoro::Task<void> catchUpSaleHistoryLocked(std::shared_ptr<Impl> d) {
    if (!d->hydrated || d->gone()) co_return;
    QCoro::Task<PreferenceRowChanges> asking = d->collection->changesSince(d->revision);
    PreferenceRowChanges changes = co_await std::move(asking);
    if (d->gone()) co_return;
    if (!changes.complete) {
        QCoro::Task<void> rereading = rereadLocked(d);
        co_await std::move(rereading);
        co_return;
    }
    QList<PreferenceRow> fresh;
    for (PreferenceRow& row : changes.upserted) {
        // This queue's own writes are in memory already.
        const auto own = d->ownWrites.constFind(row.key);
        if (own != d->ownWrites.cend() && (*own)->json() == row.text) continue;
        fresh.append(std::move(row));
    }
    QCoro::Task<ReadRows> reading = offTheLoop<ReadRows>(d->waits, std::move(fresh), readRowsWhole);
    ReadRows read = co_await std::move(reading);
    if (d->gone()) co_return;
    logUnreadable(read.unreadable, read.firstError);

    bool changed = false;
    platform::LoopSlice slice;
    for (const SaleRef& sale : read.sales) {
        const SaleRowKey& k = sale->key();
        // A change made here and not written yet is merged when it is written.
        if (d->pendingWrites.contains(k) || d->pendingRemovals.contains(k)) continue;
        d->setRow(k, sale);
        changed = true;
        if (slice.due()) {
            co_await platform::yieldToLoop(*d->timers, d->waits);
            if (d->gone()) co_return;
            slice.restart();
        }
    }
    for (const QString& key : changes.removed) {
        const auto k = saleRowKeyFromText(key);
        if (!k || d->pendingWrites.contains(*k)) continue;
        if (d->rows.erase(*k)) changed = true;
        d->pendingRemovals.remove(*k);
        d->insertPermits.remove(*k);
    }
    d->revision = changes.revision;
    d->ownWrites.clear();
    if (changed) d->notify();
}

}  // namespace korvanta
