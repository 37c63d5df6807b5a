/*
 * Runs a sale queue against a preference store on a virtual clock, so that a test decides when
 * writes, worker results and delays take effect. A task is either driven to its end by run(), or
 * started by hand and moved on with pump(), which lets two tasks overlap. An engine built from
 * another one shares its stored preferences but gets its own queue, and so stands for a second
 * engine or for a restart. What a queue holds is read through the queue, and what is stored is
 * read past it, so a pending change shows up in the stored rows only after a flush.
 */
#pragma once
// One engine with its sale queue on virtual time, and sale builders.

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <memory>

#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_history_rows.h"
#include "platform/async/workers.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_collection.h"
#include "platform/state/engine_context.h"
#include "support/engine_fixture.h"

namespace korvanta::testing {

inline const QString kShop = QStringLiteral("0812345678");
inline const QString kOtherShop = QStringLiteral("0898765432");

// Values are fixed or follow from the arguments, so a second call with the same id stands for the
// same sale. A line costs 2 x 12.5 = 25, so the default two lines give a total of 50, paid by one
// split. A different line count tells two copies of one sale apart.
inline Sale makeSale(const QString& id, const QString& storeId = kShop, int lines = 2) {
    Sale s;
    s.id = id;
    s.receiptNo = QStringLiteral("R-") + id;
    s.storeId = storeId;
    s.soldBy = QStringLiteral("staff_1");
    s.createdAt = platform::DateTime::local(2026, 12, 14, 10, 0, 0);
    for (int i = 0; i < lines; ++i) {
        CartLine l;
        l.lineId = QStringLiteral("l%1").arg(i);
        l.productId = QStringLiteral("p%1").arg(i);
        l.name = QStringLiteral("น้ำดื่มตราช้าง ขนาด 600 มล. แพ็ค %1").arg(i);
        l.unitPrice = 12.5;
        l.qty = 2;
        s.lines.append(l);
    }
    s.subtotal = s.total = 25.0 * lines;
    PaymentSplit cash;
    cash.amount = s.total;
    s.payments.append(cash);
    return s;
}

inline QString jsonOf(const Sale& s) { return platform::jsonDump(s.toJson()); }

struct QueueEngine {
    EngineFixture e;
    std::unique_ptr<MemorySaleQueue> queue;
    int notified = 0;

    QueueEngine() { open(); }
    // This copies the fixture but neither the queue nor the count: the new engine starts
    // unhydrated, with a queue of its own over the same stored data.
    explicit QueueEngine(const QueueEngine& sameProcess) : e(sameProcess.e) { open(); }
    // The queue goes first, and the work it left behind is then finished while the fixture it runs
    // on still exists.
    ~QueueEngine() {
        queue.reset();
        e.settle();
    }
    void open() {
        queue = std::make_unique<MemorySaleQueue>(*e.ctx);
        // The connection belongs to the queue and ends with it, so the captured pointer is not
        // used after the reset in the destructor.
        QObject::connect(queue.get(), &platform::ChangeNotifier::changed, [this] { ++notified; });
    }
    MemorySaleQueue& q() { return *queue; }

    // Lets workers, the writer thread and the completions they post finish.
    void settle() {
        platform::waitForWorkers();
        e.settle();
    }
    // Delivers writes, completions and zero-length yields without moving the clock.
    void pump(int rounds = 40) {
        // One round is seldom enough, as a finished write or worker job can resume a coroutine
        // that starts the next one.
        for (int i = 0; i < rounds; ++i) {
            settle();
            e.time.advance(0);
        }
    }
    void advance(qint64 ms) {
        e.time.advance(ms);
        pump();
    }
    // EngineFixture::run that also waits for the workers.
    template <typename T>
    T run(QCoro::Task<T> task) {
        std::optional<platform::detail::Stored<T>> value;
        std::exception_ptr error;
        bool done = false;
        auto drive = [](QCoro::Task<T> t, std::optional<platform::detail::Stored<T>>& v,
                        std::exception_ptr& err, bool& d) -> QCoro::Task<void> {
            // An error is kept and thrown again from run() itself, so that a test can catch it as
            // if the call were an ordinary one.
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await std::move(t);
                    v.emplace();
                } else {
                    v.emplace(co_await std::move(t));
                }
            } catch (...) {
                err = std::current_exception();
            }
            d = true;
        }(std::move(task), value, error, done);
        // The first three rounds leave the clock alone, so a short task ends without any timer
        // coming due. After that each round adds 10 ms, up to about 100 virtual seconds, so timed
        // work of the engine may also run during a long task.
        for (int i = 0; !done && i < 10000; ++i) {
            settle();
            if (!done) e.time.advance(i < 3 ? 0 : 10);
        }
        if (!done) throw std::runtime_error("task did not finish");
        if (error) std::rethrow_exception(error);
        if constexpr (!std::is_void_v<T>) return std::move(*value);
    }
    void hydrate() { run(q().hydrate(kShop)); }
    void flush() { run(q().flushPersist()); }
    std::optional<QString> text(const QString& key) { return e.prefs->getString(key); }
    platform::PreferenceCollection rowsView() {
        return platform::PreferenceCollection(*e.prefs,
                                              QString::fromLatin1(kSaleHistoryCollection));
    }
    platform::PreferenceRows storedRows() {
        return run(rowsView().readAll(platform::RowOrder::Insertion));
    }
    // The stored rows as the old one-text history held them: sales in stored
    // order, then the elements that are not sales; none without rows.
    std::optional<QString> snapshot() {
        // Two lists keep the stored order within each kind while moving the elements that are not
        // sales to the end.
        QStringList sales, others;
        for (const auto& r : storedRows().rows)
            (isUnreadableRowKeyText(r.key) ? others : sales).append(r.text);
        if (sales.isEmpty() && others.isEmpty()) return std::nullopt;
        return u'[' + (sales + others).join(u',') + u']';
    }
    // Changes with every write of a row.
    quint64 storedRevision() { return storedRows().revision; }
    // Writes a raw preference text as another writer would.
    void store(const QString& key, const QString& value) {
        ASSERT_TRUE(run(e.prefs->setString(key, value)));
    }
    QStringList journalKeys() {
        QStringList out;
        for (const auto& k : e.prefs->keys())
            if (isSaleJournalKey(k)) out.append(k);
        return out;
    }
    Sale row(const QString& id, const QString& storeId = kShop) {
        auto s = q().get(id, storeId);
        // Throwing ends the test with a clear reason. The result is a copy, so editing it changes
        // nothing in the queue until it is passed to update().
        if (!s) throw std::runtime_error("row missing");
        return *s;
    }
};

// The stored snapshot's elements as JSON maps.
inline platform::Json storedList(QueueEngine& en) {
    const auto t = en.snapshot();
    return t ? platform::jsonParse(*t) : platform::Json::array();
}

// One stored row by id (null when absent), and one of its fields (null when absent).
inline platform::Json storedRow(const platform::Json& list, const QString& id) {
    // Elements without an id are passed over. The shop is not compared, so with one id in two
    // shops the first stored row is returned.
    for (const auto& r : list)
        if (r.is_object() && r.contains("id") && r["id"] == id.toStdString()) return r;
    return nullptr;
}
inline platform::Json storedField(QueueEngine& en, const QString& id, const char* field) {
    const platform::Json row = storedRow(storedList(en), id);
    // A missing row or field gives null, which equals neither true nor false. A test expecting
    // false thus also proves that the row and the field exist.
    return row.is_object() && row.contains(field) ? row[field] : platform::Json();
}

inline QString stateMessage(const std::function<void()>& f) {
    try {
        // Other kinds of exception pass through and fail the test, and a call that throws nothing
        // returns a text no real message equals.
        f();
    } catch (const platform::StateError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

}  // namespace korvanta::testing
