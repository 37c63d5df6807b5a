/*
 * Swaps in an engine context whose shift store provider builds a GatedShiftStore, then gives the
 * tests short helpers over it. A test usually calls signIn, then open, starts a form through a
 * detached call and fetches it with form. The helpers read the same provider container as the
 * forms, so a change made straight on the store reaches an open form too. Work moves on only when
 * the test runs turns through settle, run or runUntil.
 */
#pragma once
// A navigator with a notice host, the real shift store and sale history on
// virtual time, a signed-in cashier (or none) and the shop notifications
// the forms log into the shop feed. GatedShiftStore holds its writes until the test lets them go.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <algorithm>

#include "app/core/providers/app_cells.h"
#include "app/features/till/shift/shift_forms.h"
#include "app/features/till/shift/shift_sheets.h"
#include "app/services/notifications/notification_store.h"
#include "app/services/shift/shift_store.h"
#include "app/services/sync/sale_queue_provider.h"
#include "platform/async/async.h"
#include "support/screen_test.h"

namespace korvanta::testing {

inline constexpr const char* kShiftShop = "0812345678";

// Only openShift waits on the gate; the other inherited calls, such as adding a cash move, run
// unheld.
class GatedShiftStore : public ShiftStore {
public:
    using ShiftStore::ShiftStore;
    bool gated = false;
    platform::Completer<void> gate;

    // The arguments are taken by value because the coroutine can suspend at the gate and use them
    // long after the caller's expressions are gone.
    QCoro::Task<CashShift> openShift(DateTime openedAt, QString openedById, QString openedByName,
                                     QString storeId, double openingCash) override {
        platform::SharedTask<void> wait = gate.future();
        if (gated) co_await wait;
        co_return co_await ShiftStore::openShift(openedAt, openedById, openedByName, storeId,
                                                 openingCash);
    }
};

class ShiftFormsTest : public NavigatorScreenTest {
public:
    // The new context must be in place, with prefs and kv registered again, before the base SetUp
    // runs. The clock is set last, to 1 June 2026 10:00 local, and the dates expected in the tests
    // are worked out from that moment.
    void SetUp() override {
        engine.settle();
        engine.ctx = std::make_unique<platform::EngineContext>(
            engine.time, std::vector<platform::Override>{
                             shiftStoreProvider.overrideWith(
                                 [](platform::Ref& ref) -> std::unique_ptr<ShiftStore> {
                                     // Hydration is detached, so the provider returns the store
                                     // before loading has finished; later turns complete it.
                                     auto store = std::make_unique<GatedShiftStore>(ref.engine());
                                     platform::detach(store->hydrate(),
                                                      QStringLiteral("test shift hydrate"));
                                     return store;
                                 }),
                         });
        engine.ctx->set(engine.prefs);
        engine.ctx->set(engine.kv);
        NavigatorScreenTest::SetUp();
        engine.time.setNow(platform::DateTime::local(2026, 6, 1, 10, 0));
    }

    void signIn(const QString& name = QStringLiteral("สมศรี")) {
        StoreSession session;
        session.storeId = QString::fromLatin1(kShiftShop);
        session.staffId = QStringLiteral("s1");
        session.staffName = name;
        cells().set(sessionProvider, std::make_shared<const StoreSession>(session));
    }
    void open(int w = 1280, int h = 800) {
        notices = openNavigatorWithNotices(w, h);
        cells().read(saleQueueProvider);
        settle();
    }
    platform::ProviderContainer& cells() { return engine.ctx->providers(); }
    // The cast holds only because SetUp overrides the provider with a GatedShiftStore.
    GatedShiftStore& store() {
        return static_cast<GatedShiftStore&>(cells().read(shiftStoreProvider));
    }
    // The shop feed, oldest first.
    QList<ShopNotification> logged() {
        // Turns run first so that a notification still being written is counted.
        settle();
        QList<ShopNotification> rows = cells().read(notificationStoreProvider).items();
        std::reverse(rows.begin(), rows.end());
        return rows;
    }
    void settle(int turns = 5) {
        for (int i = 0; i < turns; ++i) step(0);
    }
    template <typename T>
    T run(QCoro::Task<T> task) {
        return engine.run(std::move(task));
    }
    // Opens a shift directly on the store, past the form, so nothing is logged to the feed. It
    // starts one hour back: 09:00 when the clock reads 10:00.
    CashShift openShiftNow(double cash = 100) {
        const CashShift s =
            run(store().openShift(engine.ctx->clock().now().addSecs(-3600), QStringLiteral("s1"),
                                  QStringLiteral("สมศรี"), QString::fromLatin1(kShiftShop), cash));
        settle();
        return s;
    }
    // The shown form of type F, after the push has landed.
    template <typename F>
    F* form() {
        F* found = nullptr;
        // The wait is bounded, so the result is null when no visible F turns up, and callers check
        // it before use.
        runUntil(
            [&] {
                for (F* f : window->findChildren<F*>())
                    if (f->isVisible()) found = f;
                return found != nullptr;
            },
            50);
        return found;
    }
    QString noticeText() const {
        return notices && notices->current() ? notices->current()->text : QString();
    }
    // A missing label and an empty one both give an empty string.
    static QString textOf(QWidget* parent, const char* name) {
        auto* l = child<QLabel>(parent, name);
        return l ? l->text() : QString();
    }
    static void shot(QWidget* w, const QString& name) {
        // Does nothing unless the variable names a folder, and it grabs the whole window that
        // holds the widget.
        const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR");
        if (dir.isEmpty() || !w) return;
        w->window()->grab().save(
            QDir(QString::fromLocal8Bit(dir)).filePath(name + QStringLiteral(".png")));
    }

    PosNoticeHost* notices = nullptr;
};

}  // namespace korvanta::testing
