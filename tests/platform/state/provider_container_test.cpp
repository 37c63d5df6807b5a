/*
 * Pins down how ProviderContainer creates, caches, recomputes and disposes cells. Providers are
 * constant descriptions shared by the tests, while values live in each container, so a test starts
 * fresh by making a new one. A set updates the cell, brings the derived cells that follow it up to
 * date and then calls listeners, all before it returns; watch callbacks and the freeing of
 * replaced stores wait for the next event loop turn, which drainEvents() supplies.
 */
#include "platform/state/provider_container.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include "platform/log/log.h"

using namespace korvanta::platform;

namespace {

// One pass over the queued events stands for the next turn.
void drainEvents() { QCoreApplication::processEvents(); }

// Counts creations per container through a plain cell of its own.
struct Counters {
    int counterCreated = 0;
    int parityComputed = 0;
};
inline const Provider<Counters> countersProvider{"counters", [](Ref&) { return Counters{}; }};

inline const StateProvider<int> counterProvider{"counter", [](Ref& ref) {
                                                    // Uses read and not watch, so the counter does not
                                                    // come to depend on the tally. The increment alters
                                                    // the stored object in place.
                                                    ref.read(countersProvider).counterCreated++;
                                                    return 0;
                                                }};
inline const DerivedProvider<bool> evenProvider{"even", [](Ref& ref) {
                                                    // Counts each run of the function, including runs
                                                    // whose result turns out equal to the old one.
                                                    ref.read(countersProvider).parityComputed++;
                                                    return ref.watch(counterProvider) % 2 == 0;
                                                }};

// A diamond: total follows double and triple, which both follow counter.
inline const DerivedProvider<int> doubleProvider{
    "double", [](Ref& ref) { return ref.watch(counterProvider) * 2; }};
inline const DerivedProvider<int> tripleProvider{
    "triple", [](Ref& ref) { return ref.watch(counterProvider) * 3; }};
// Joins both halves in one string so that a stale side would show: counter 1 must give "2+3",
// never "2+0" or "0+3".
inline const DerivedProvider<QString> totalProvider{
    "total", [](Ref& ref) {
        const int d = ref.watch(doubleProvider);
        const int t = ref.watch(tripleProvider);
        return QStringLiteral("%1+%2").arg(d).arg(t);
    }};

class NameStore : public ChangeNotifier {
public:
    explicit NameStore(QStringList* log = nullptr, QString tag = {})
        : log_(log), tag_(std::move(tag)) {}
    // Writes through a raw pointer, so a log passed in must outlive the store, including a store
    // whose freeing is delayed.
    ~NameStore() override {
        if (log_) log_->append(QStringLiteral("~") + tag_);
    }
    QStringList names() const { return names_; }
    // Appends before notifying, so listeners already see the new name.
    void add(const QString& n) {
        names_.append(n);
        notifyListeners();
    }
    const QString& tag() const { return tag_; }

private:
    QStringList* log_;
    QString tag_;
    QStringList names_;
};

inline const StoreProvider<NameStore> nameStoreProvider{
    "nameStore", [](Ref&) { return std::make_unique<NameStore>(); }};
inline const DerivedProvider<int> nameCountProvider{
    "nameCount", [](Ref& ref) { return int(ref.watch(nameStoreProvider).names().size()); }};

struct Cart {
    QStringList lines;
    bool operator==(const Cart&) const = default;
};
class CartController : public StateNotifier<Cart> {
public:
    // Keeps its own Ref, because add() runs long after the create function has returned.
    explicit CartController(Ref ref) : StateNotifier<Cart>(Cart{}), ref_(std::move(ref)) {}
    // Changes a copy and publishes it through setState, so listeners can compare the old cart with
    // the new one. It then raises counterProvider by one, which lets a test see that the stored
    // Ref still works.
    void add(const QString& line) {
        Cart next = state();
        next.lines.append(line);
        setState(next);
        ref_.update(counterProvider, [](int c) { return c + 1; });
    }

private:
    Ref ref_;
};
inline const NotifierProvider<CartController> cartProvider{
    "cart", [](Ref& ref) { return std::make_shared<CartController>(ref); }};

// "s1" starts at 10 and other ids at 0, so members of the family can be told apart.
inline const StateProviderFamily<int, QString> scoreProvider{
    "score", [](Ref&, const QString& storeId) { return storeId == QStringLiteral("s1") ? 10 : 0; }};
inline const DerivedProviderFamily<int, QString> doubledScoreProvider{
    "doubledScore", [](Ref& ref, const QString& id) { return ref.watch(scoreProvider(id)) * 2; }};

}  // namespace

TEST(ProviderContainer, CellsAreCreatedOnFirstReadAndKept) {
    ProviderContainer c;
    // exists() must not create the cell it asks about.
    EXPECT_FALSE(c.exists(counterProvider));
    EXPECT_EQ(c.read(counterProvider), 0);
    EXPECT_TRUE(c.exists(counterProvider));
    c.read(counterProvider);
    c.set(counterProvider, 4);
    EXPECT_EQ(c.read(counterProvider), 4);
    // Later reads and the set reuse the cell; the create function ran once.
    EXPECT_EQ(c.read(countersProvider).counterCreated, 1);
}

TEST(ProviderContainer, StateSetCallsListenersInOrderWithPreviousAndNext) {
    ProviderContainer c;
    QStringList log;
    // The previous value comes as a pointer because it can be absent; -1 would mark that in the
    // log. Listening already created the cell, so the first entry is 0->1.
    auto first = c.listen(counterProvider, [&](const int* prev, const int& next) {
        log << QStringLiteral("a %1->%2").arg(prev ? *prev : -1).arg(next);
    });
    auto second = c.listen(counterProvider,
                           [&](const int& next) { log << QStringLiteral("b %1").arg(next); });
    c.set(counterProvider, 1);
    c.set(counterProvider, 1);  // every set notifies
    second.cancel();
    // Only the first listener is left, and it sees 1 + 5 = 6.
    c.update(counterProvider, [](int v) { return v + 5; });
    EXPECT_EQ(log, (QStringList{"a 0->1", "b 1", "a 1->1", "b 1", "a 1->6"}));
}

TEST(ProviderContainer, DerivedRecomputesOnChangeAndNotifiesOnlyWhenResultDiffers) {
    ProviderContainer c;
    int notified = 0;
    auto sub = c.listen(evenProvider, [&](const bool&) { ++notified; });
    EXPECT_TRUE(c.read(evenProvider));
    c.set(counterProvider, 2);  // still even: recomputed, not notified
    EXPECT_EQ(notified, 0);
    c.set(counterProvider, 3);
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(c.read(evenProvider));
    // One run when listening began, then one for each of the two sets. The reads return the kept
    // value and add none.
    EXPECT_EQ(c.read(countersProvider).parityComputed, 3);
}

TEST(ProviderContainer, DiamondIsGlitchFree) {
    ProviderContainer c;
    QStringList seen;
    auto sub = c.listen(totalProvider, [&](const QString& t) { seen << t; });
    EXPECT_EQ(c.read(totalProvider), QStringLiteral("0+0"));
    c.set(counterProvider, 1);
    c.set(counterProvider, 2);
    // Never a mix such as "2+0": both sides are fresh before total runs.
    EXPECT_EQ(seen, (QStringList{"2+3", "4+6"}));
}

TEST(ProviderContainer, ListenerSeesFreshDerivedValuesAndItsOwnSetsArriveBeforeSetReturns) {
    ProviderContainer c;
    QStringList log;
    auto a = c.listen(scoreProvider(QStringLiteral("s1")), [&](const int& v) {
        // This nested set refreshes the counter and its derived cells at once, but its listeners
        // wait until the running listener returns. That is why "counter 1" is logged second, yet
        // still before the outer set returns.
        c.set(counterProvider, v);
        // A derived cell of what this listener just set is already fresh.
        log << QStringLiteral("score %1 total %2").arg(v).arg(c.read(totalProvider));
    });
    auto b = c.listen(counterProvider,
                      [&](const int& v) { log << QStringLiteral("counter %1").arg(v); });
    c.set(scoreProvider(QStringLiteral("s1")), 1);
    EXPECT_EQ(log, (QStringList{"score 1 total 2+3", "counter 1"}));
}

TEST(ProviderContainer, StoreCellNotifiesOnItsChangesAndFeedsDerivedCells) {
    ProviderContainer c;
    int storeEvents = 0;
    QList<int> counts;
    auto s1 = c.listen(nameStoreProvider, [&](NameStore&) { ++storeEvents; });
    auto s2 = c.listen(nameCountProvider, [&](const int& n) { counts << n; });
    c.read(nameStoreProvider).add(QStringLiteral("ก"));
    c.read(nameStoreProvider).add(QStringLiteral("ข"));
    EXPECT_EQ(storeEvents, 2);
    // The derived count is recomputed on each notifyListeners(), giving 1 and then 2.
    EXPECT_EQ(counts, (QList<int>{1, 2}));
}

TEST(ProviderContainer, FollowingCellIsMadeAnewAfterItsDisposeHooksRan) {
    QStringList log;
    // The provider below is static and outlives this test's locals, so its lambdas reach the log
    // through a static pointer instead of a capture.
    static QStringList* sharedLog = nullptr;
    sharedLog = &log;
    static const StoreProvider<NameStore> perCounterStore{
        "perCounterStore", [](Ref& ref) {
            // Watching the counter ties the store to it: a new counter value means a new store,
            // not an altered one.
            const int id = ref.watch(counterProvider);
            const QString tag = QStringLiteral("store%1").arg(id);
            // The tag is captured by value, as the hook runs after the create function's locals
            // are gone.
            ref.onDispose([tag] { sharedLog->append(QStringLiteral("dispose ") + tag); });
            return std::make_unique<NameStore>(sharedLog, tag);
        }};
    {
        ProviderContainer c;
        QStringList watched;
        // Both stores are alive during this call, so the listener may still read the tag of the
        // one being replaced.
        auto sub = c.listen(perCounterStore, [&](NameStore* prev, NameStore& next) {
            watched << (prev ? prev->tag() : QStringLiteral("-")) + QStringLiteral("->") +
                           next.tag();
        });
        c.set(counterProvider, 7);
        EXPECT_EQ(c.read(perCounterStore).tag(), QStringLiteral("store7"));
        EXPECT_EQ(watched, QStringList{"store0->store7"});
        // The dispose hook has run but the destructor has not: the old store is kept for the rest
        // of this turn.
        EXPECT_EQ(log, QStringList{"dispose store0"});
        drainEvents();  // the old store dies on the next turn
        EXPECT_EQ(log, (QStringList{"dispose store0", "~store0"}));
    }
    // When the container itself ends, the current store is disposed and destroyed at once, with no
    // further turn needed.
    EXPECT_EQ(log, (QStringList{"dispose store0", "~store0", "dispose store7", "~store7"}));

    // A container that ends before the next turn frees the replaced store
    // itself, while what the store leans on (here the log) still lives.
    log.clear();
    {
        ProviderContainer c;
        c.read(perCounterStore);
        c.set(counterProvider, 8);
        c.read(perCounterStore);
    }
    EXPECT_TRUE(log.contains(QStringLiteral("~store0")));
    EXPECT_TRUE(log.contains(QStringLiteral("~store8")));
    sharedLog = nullptr;
    drainEvents();  // the queued free finds nothing left
}

TEST(ProviderContainer, NotifierCellReadsStateAndNotifiesEverySetState) {
    ProviderContainer c;
    QStringList log;
    auto sub = c.listen(cartProvider, [&](const Cart* prev, const Cart& next) {
        log << QStringLiteral("%1->%2").arg(prev ? prev->lines.size() : -1).arg(next.lines.size());
    });
    EXPECT_TRUE(c.read(cartProvider).lines.isEmpty());
    // notifier() gives the controller, whereas read() gives the state it holds.
    c.notifier(cartProvider).add(QStringLiteral("น้ำ"));
    c.notifier(cartProvider).add(QStringLiteral("ขนม"));
    EXPECT_EQ(c.read(cartProvider).lines, (QStringList{"น้ำ", "ขนม"}));
    EXPECT_EQ(log, (QStringList{"0->1", "1->2"}));
    EXPECT_EQ(c.read(counterProvider), 2);  // the controller's Ref sets other cells
}

// Keys are compared by value: each call builds a new QString, yet equal ids reach the same cell.
TEST(ProviderContainer, FamilyMembersAreSeparateCellsKeyedByValue) {
    ProviderContainer c;
    EXPECT_EQ(c.read(scoreProvider(QStringLiteral("s1"))), 10);
    EXPECT_EQ(c.read(scoreProvider(QStringLiteral("s2"))), 0);
    c.set(scoreProvider(QStringLiteral("s2")), 4);
    EXPECT_EQ(c.read(doubledScoreProvider(QStringLiteral("s2"))), 8);
    EXPECT_EQ(c.read(doubledScoreProvider(QStringLiteral("s1"))), 20);
    c.set(scoreProvider(QStringLiteral("s2")), 5);
    // The doubled cell for "s2" already exists with 8 and must follow the change to 5 * 2 = 10,
    // while the one for "s1" stays at 20.
    EXPECT_EQ(c.read(doubledScoreProvider(QStringLiteral("s2"))), 10);
    EXPECT_EQ(c.read(doubledScoreProvider(QStringLiteral("s1"))), 20);
}

TEST(ProviderContainer, OverridesReplaceCellsInThatContainerOnly) {
    auto fixedStore = std::make_shared<NameStore>();
    fixedStore->add(QStringLiteral("fake"));
    // The overrides cover a fixed state value, a ready-made store, a whole family through one
    // function, and a derived cell's function.
    ProviderContainer c(
        {counterProvider.overrideWithValue(41), nameStoreProvider.overrideWithValue(fixedStore),
         scoreProvider.overrideWith([](Ref&, const QString& id) { return int(id.size()); }),
         evenProvider.overrideWith([](Ref&) { return false; })});
    EXPECT_EQ(c.read(counterProvider), 41);
    // The container hands out the very object it was given, so a test can keep changing it from
    // outside.
    EXPECT_EQ(&c.read(nameStoreProvider), fixedStore.get());
    // Not overridden itself, but computed from the replaced store, which holds one name.
    EXPECT_EQ(c.read(nameCountProvider), 1);
    EXPECT_EQ(c.read(scoreProvider(QStringLiteral("abc"))), 3);
    EXPECT_FALSE(c.read(evenProvider));
    ProviderContainer plain;
    // A container without overrides still runs the provider's own create function.
    EXPECT_EQ(plain.read(counterProvider), 0);
}

TEST(ProviderContainer, DisposeRunsHooksInReverseOrderAndEndsTheContainer) {
    QStringList log;
    static QStringList* hookLog = nullptr;
    hookLog = &log;
    static const Provider<int> aProvider{
        "a", [](Ref& ref) {
            ref.onDispose([] { hookLog->append(QStringLiteral("a1")); });
            ref.onDispose([] { hookLog->append(QStringLiteral("a2")); });
            return 1;
        }};
    static const Provider<int> bProvider{
        "b", [](Ref& ref) {
            ref.onDispose([] { hookLog->append(QStringLiteral("b")); });
            return ref.watch(aProvider) + 1;
        }};
    // Starts empty and is filled inside the create function of c, so that it outlives the
    // container.
    Ref kept;
    {
        ProviderContainer c;
        static Ref* keptRef = nullptr;
        keptRef = &kept;
        static const Provider<int> cProvider{
            "c", [](Ref& ref) {
                *keptRef = ref;
                ref.onDispose([] { hookLog->append(QStringLiteral("c")); });
                return 0;
            }};
        c.read(bProvider);
        c.read(cProvider);
        EXPECT_TRUE(kept.mounted());
    }
    // The hook of b was registered before the cell of a existed, yet it runs before a's hooks: a
    // cell ends before the one it watches, so its hook can still use that one. Within a cell, the
    // hook added last runs first, hence a2 before a1.
    EXPECT_EQ(log, (QStringList{"c", "b", "a2", "a1"}));
    EXPECT_FALSE(kept.mounted());
    // A Ref that outlives its container must fail with StateError and not touch freed cells.
    EXPECT_THROW(kept.read(counterProvider), StateError);
    ProviderContainer d;
    // An explicit dispose ends the container for reads just as its destruction does.
    d.dispose();
    EXPECT_THROW(d.read(counterProvider), StateError);
    hookLog = nullptr;
}

TEST(ProviderContainer, ListenersEndWithTheirOwnerOrHandle) {
    ProviderContainer c;
    int owned = 0;
    int handled = 0;
    auto owner = std::make_unique<QObject>();
    // Tied to the owner object, so the returned handle need not be kept; the next listener lasts
    // only as long as its Subscription.
    c.listen(counterProvider, owner.get(), [&] { ++owned; });
    Subscription sub = c.listen(counterProvider, [&] { ++handled; });
    c.set(counterProvider, 1);
    owner.reset();
    // Assigning an empty Subscription drops the old one, which ends its listener.
    sub = Subscription();
    c.set(counterProvider, 2);
    EXPECT_EQ(owned, 1);
    EXPECT_EQ(handled, 1);
    int immediate = -1;
    // The trailing true calls the listener at once with the current value, here 2, without waiting
    // for a set.
    auto sub2 = c.listen(
        counterProvider, [&](const int& v) { immediate = v; }, true);
    EXPECT_EQ(immediate, 2);
}

TEST(ProviderContainer, WatchCoalescesToTheNextTurnAndEndsWithItsOwner) {
    ProviderContainer c;
    QObject owner;
    int rebuilds = 0;
    int lastSeen = -1;
    // watch() returns the current value directly; the callback is only for later changes.
    EXPECT_EQ(c.watch(counterProvider, &owner,
                      [&](const int& v) {
                          ++rebuilds;
                          lastSeen = v;
                      }),
              0);
    // A second watch by the same owner replaces the first.
    c.watch(counterProvider, &owner, [&](const int& v) {
        // Adds 100 where the first callback adds 1, so the total tells which of them ran: 101
        // would mean both.
        rebuilds += 100;
        lastSeen = v;
    });
    c.set(counterProvider, 1);
    c.set(counterProvider, 2);
    c.set(counterProvider, 3);
    EXPECT_EQ(rebuilds, 0);
    drainEvents();
    // Three sets in one turn give one call, made with the latest value.
    EXPECT_EQ(rebuilds, 100);
    EXPECT_EQ(lastSeen, 3);
    {
        QObject gone;
        int never = 0;
        c.watch(counterProvider, &gone, [&] { ++never; });
        c.set(counterProvider, 4);
        // gone dies before the turn comes
        (void)never;
    }
    drainEvents();
    // Setting the counter to 4 also queued one more call for the surviving owner, taking 100 to
    // 200.
    EXPECT_EQ(rebuilds, 200);
}

TEST(ProviderContainer, SessionCellsTellValuesApartByIdentity) {
    struct Session {
        QString storeId;
    };
    static const StateProvider<std::shared_ptr<const Session>> sessionProvider{
        "session", [](Ref&) { return std::shared_ptr<const Session>(); }};
    static const DerivedProvider<std::shared_ptr<const Session>> sameSessionProvider{
        "sameSession", [](Ref& ref) { return ref.watch(sessionProvider); }};
    ProviderContainer c;
    int sets = 0;
    int derived = 0;
    auto a = c.listen(sessionProvider, [&] { ++sets; });
    auto b = c.listen(sameSessionProvider, [&] { ++derived; });
    auto s1 = std::make_shared<const Session>(Session{QStringLiteral("0812345678")});
    auto s2 = std::make_shared<const Session>(Session{QStringLiteral("0812345678")});
    c.set(sessionProvider, s1);
    c.set(sessionProvider, s2);  // equal fields, another session
    c.set(sessionProvider, s2);
    EXPECT_EQ(sets, 3);
    // Shared pointers compare by address, so s1 to s2 counts as a change despite equal fields.
    // Setting s2 again notifies the state cell's listener but leaves the derived result equal,
    // hence 3 against 2.
    EXPECT_EQ(derived, 2);
    EXPECT_EQ(c.read(sessionProvider).get(), s2.get());
}

TEST(ProviderContainer, CreateErrorsReachTheReaderAndCyclesAreRefused) {
    static bool fail = true;
    static const Provider<int> flakyProvider{"flaky", [](Ref& ref) {
                                                 const int v = ref.watch(counterProvider);
                                                 if (fail)
                                                     throw StateError(QStringLiteral("โหลดไม่ได้"));
                                                 return v;
                                             }};
    ProviderContainer c;
    EXPECT_THROW(c.read(flakyProvider), StateError);
    fail = false;
    // The earlier failure was not kept: the next read runs the create function again.
    EXPECT_EQ(c.read(flakyProvider), 0);
    fail = true;
    // Has to exist before the set, since the failed rebuild is reported only through the log.
    LogCapture logs;
    c.set(counterProvider, 1);  // the eager rebuild fails: logged, the set stands
    EXPECT_TRUE(logs.contains(QStringLiteral("flaky rebuild failed")));
    EXPECT_EQ(c.read(counterProvider), 1);
    // The old value 0 is not served after a failed rebuild; the read tries again and passes the
    // error on.
    EXPECT_THROW(c.read(flakyProvider), StateError);
    fail = false;
    EXPECT_EQ(c.read(flakyProvider), 1);

    // selfA must name selfB before it is defined, so the link goes through this pointer, set just
    // before the read. Reading selfA then leads to selfB and back to selfA, which must throw and
    // not recurse.
    static const Provider<int>* other = nullptr;
    static const Provider<int> selfA{"selfA", [](Ref& ref) { return ref.watch(*other); }};
    static const Provider<int> selfB{"selfB", [](Ref& ref) { return ref.watch(selfA); }};
    other = &selfB;
    EXPECT_THROW(c.read(selfA), StateError);
}

// A Ref copied out of its create function may still read, but watch would record a dependency for
// a cell that is no longer being built, so it throws.
TEST(ProviderContainer, WatchOutsideCreateIsRefused) {
    static Ref* saved = nullptr;
    static const Provider<int> savingProvider{"saving", [](Ref& ref) {
                                                  static Ref copy;
                                                  copy = ref;
                                                  saved = &copy;
                                                  return 0;
                                              }};
    ProviderContainer c;
    c.read(savingProvider);
    EXPECT_THROW(saved->watch(counterProvider), StateError);
    EXPECT_EQ(saved->read(counterProvider), 0);
}
