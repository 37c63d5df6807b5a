#pragma once
// The provider container: one per engine. Cells are declared once, as global
// constant descriptors, and their values live per container:
//
//   inline const StateProvider<int> counterProvider{"counter", [](Ref&) { return 0; }};
//   inline const DerivedProvider<bool> bigProvider{
//       "big", [](Ref& ref) { return ref.watch(counterProvider) > 10; }};
//   inline const StoreProvider<StaffStore> staffStoreProvider{
//       "staffStore", [](Ref& ref) { return std::make_unique<StaffStore>(ref); }};
//   inline const StateProviderFamily<int, QString> scoreProvider{
//       "score", [](Ref&, const QString& storeId) { return 0; }};
//   container.read(scoreProvider(storeId));
//
// Kinds of cell:
// - StateProvider<T>: a value anyone may set; every set notifies.
// - Provider<T>: a plain cell; creates one object on first read and keeps it.
// - DerivedProvider<T>: recomputed when a followed cell changes; notifies only
//   when the new result differs (operator==).
// - StoreProvider<T>: holds a ChangeNotifier; notifies on its changed().
// - NotifierProvider<N>: holds a StateNotifier<S>; read answers the state,
//   notifier() the object; notifies on every setState.
// Each has a family (…Family<T, Arg>) keyed by an ordered value.
//
// Any cell may follow others with ref.watch inside its create function; it
// is then made anew (old dispose hooks run first) when one of them changes.
// Rebuilds are glitch-free: a cell never sees a half-updated set of cells.
//
// Reads answer values (state, derived and notifier state by value; plain and
// store cells by reference to the object, valid until the cell is made anew).
// listen() calls back synchronously, in registration order, before the
// outermost set returns (a change made inside a listener is delivered after
// the current one). watch() coalesces changes to one call on the next
// event-loop turn. A cell holding std::shared_ptr<const T> (a session) tells
// values apart by identity: every set notifies.
//
// Dispose: cells are disposed in reverse order of creation (a cell is created
// when its first build completes, so after the cells it follows), each
// running its dispose hooks in reverse order of registration; then the
// cells' objects are freed in the same order. Ref must not be used in
// destructors or dispose hooks.

#include <QObject>
#include <QPointer>
#include <QString>
#include <any>
#include <concepts>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/state/change_notifier.h"
#include "platform/state/state_notifier.h"

namespace korvanta::platform {

class EngineContext;
class ProviderContainer;
class Ref;

namespace detail {
class ContainerCore;
class ElementBase;

// One listener or watcher of a cell.
struct ListenerSlot {
    bool active = true;
    bool hasOwner = false;
    QPointer<QObject> owner;
    bool coalesced = false;  // a watcher: one call on the next event-loop turn
    bool scheduled = false;
    std::function<void(const void* prev, const void* next)> onChange;
    std::function<void()> onRebuild;
    bool alive() const { return active && (!hasOwner || owner); }
};
}  // namespace detail

// Ends a listener or watcher when destroyed or cancelled.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<detail::ListenerSlot> slot) : slot_(std::move(slot)) {}
    Subscription(Subscription&& o) noexcept : slot_(std::move(o.slot_)) {}
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            cancel();
            slot_ = std::move(o.slot_);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }
    void cancel() {
        if (slot_) slot_->active = false;
        slot_.reset();
    }
    bool isActive() const { return slot_ && slot_->active; }

private:
    std::shared_ptr<detail::ListenerSlot> slot_;
};

// Replaces a cell's create function in one container (tests).
struct Override {
    const void* key = nullptr;
    std::any create;
};

// The handle a cell's create function gets: follow, read and set other cells,
// register dispose hooks. Copyable; objects of a cell may keep one. After the
// container was disposed every use throws StateError.
class Ref {
public:
    Ref() = default;

    // Reads a cell and follows it: this cell is made anew when it changes.
    // Only inside the create function.
    template <typename P>
    decltype(auto) watch(const P& provider) const;
    template <typename P>
    decltype(auto) read(const P& provider) const;
    template <typename P, typename V>
    void set(const P& provider, V&& value) const;
    template <typename P, typename F>
    void update(const P& provider, F&& fn) const;
    template <typename P>
    decltype(auto) notifier(const P& provider) const;
    // A listener that ends when this cell is made anew or disposed.
    template <typename P, typename F>
    void listen(const P& provider, F&& fn, bool fireImmediately = false) const;
    // Runs when this cell's current value is discarded (rebuild or dispose).
    void onDispose(std::function<void()> fn) const;

    EngineContext& engine() const;
    ProviderContainer& container() const;
    bool mounted() const;

private:
    friend class detail::ContainerCore;
    Ref(std::weak_ptr<detail::ContainerCore> core, detail::ElementBase* element)
        : core_(std::move(core)), element_(element) {}
    std::shared_ptr<detail::ContainerCore> lock() const;
    std::weak_ptr<detail::ContainerCore> core_;
    detail::ElementBase* element_ = nullptr;
};

namespace detail {

using Holder = std::shared_ptr<const void>;

class ElementBase {
public:
    enum class Status { unbuilt, clean, check, dirty, building };
    struct Outcome {
        Holder prev;  // the listened view before, null on the first build
        Holder next;
        bool changed = true;
    };

    ElementBase(ContainerCore* core, QString name);
    virtual ~ElementBase();
    ElementBase(const ElementBase&) = delete;
    ElementBase& operator=(const ElementBase&) = delete;

    // Creates the value anew; the previous one is handed to retire().
    virtual Outcome rebuild(Ref& ref) = 0;
    // Stops the value's own notifications (store signal, notifier hook).
    virtual void detachValue() = 0;
    virtual Holder releaseValue() = 0;
    virtual Holder listenedView() const = 0;

    ContainerCore* core;
    QString name;
    Status status = Status::unbuilt;
    bool hasValue = false;
    bool everBuilt = false;
    std::exception_ptr error;
    std::vector<ElementBase*> deps;
    std::vector<ElementBase*> dependents;
    std::vector<std::pair<quint64, std::function<void()>>> disposeHooks;
    std::vector<Subscription> heldSubscriptions;
    std::vector<std::shared_ptr<ListenerSlot>> subscribers;
    Ref ref;
};

class ContainerCore : public std::enable_shared_from_this<ContainerCore> {
public:
    ContainerCore(ProviderContainer* owner, EngineContext* engine, std::vector<Override> overrides);
    ~ContainerCore();

    // Brings the element up to date (builds it on first use). Throws the
    // create function's error.
    void readFresh(ElementBase& e);
    void markWatched(ElementBase& from, ElementBase& dep);
    // A value changed by set, store signal or notifier state.
    void sourceChanged(ElementBase& e, Holder prev, Holder next);
    void addSlot(ElementBase& e, std::shared_ptr<ListenerSlot> slot);
    void addDisposeHook(ElementBase& e, std::function<void()> fn);
    void retire(Holder old);
    void dispose();
    void checkAlive() const;

    template <typename E>
    E& adopt(std::unique_ptr<E> element) {
        E& ref = *element;
        ref.ref = Ref(weak_from_this(), &ref);
        elements.push_back(std::move(element));
        return ref;
    }
    const std::any* overrideFor(const void* key) const {
        auto it = overrides.find(key);
        return it == overrides.end() ? nullptr : &it->second;
    }

    ProviderContainer* owner;
    EngineContext* engine;
    bool disposed = false;
    std::unordered_map<const void*, std::any> overrides;
    std::unordered_map<const void*, ElementBase*> singles;
    std::unordered_map<const void*, std::shared_ptr<void>> families;

private:
    struct Change {
        ElementBase* element;
        Holder prev;
        Holder next;
    };
    void ensureFresh(ElementBase& e);
    void build(ElementBase& e);
    void markDependentsDirty(ElementBase& e);
    void markCheck(ElementBase& e);
    void runDisposeHooks(ElementBase& e);
    void flush();
    void dispatch(const Change& change);
    void releaseGraveyard();

    std::vector<std::unique_ptr<ElementBase>> elements;  // in order of creation
    std::vector<ElementBase*> builtOrder;                // in order of first build
    std::vector<ElementBase*> affected;
    std::deque<Change> changes;
    std::vector<Holder> graveyard;
    int busy = 0;
    quint64 hookSeq = 0;
};

// ---- kinds -------------------------------------------------------------

template <typename T>
struct IsSharedPtr : std::false_type {};
template <typename T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
template <typename T>
struct IsUniquePtr : std::false_type {};
template <typename T, typename D>
struct IsUniquePtr<std::unique_ptr<T, D>> : std::true_type {};

// An object cell's create function may answer the object, a shared_ptr or a
// unique_ptr to it.
template <typename T, typename R>
std::shared_ptr<T> toObject(R&& r) {
    using D = std::decay_t<R>;
    if constexpr (IsSharedPtr<D>::value || IsUniquePtr<D>::value)
        return std::shared_ptr<T>(std::forward<R>(r));
    else
        return std::make_shared<T>(std::forward<R>(r));
}

struct NoAttachment {};

template <typename T>
struct ValueKindBase {
    using Value = T;
    using HolderT = std::shared_ptr<const T>;
    using ListenArg = const T&;
    using Listened = const T;
    using Attachment = NoAttachment;
    template <typename R>
    static HolderT make(R&& r) {
        return std::make_shared<const T>(std::forward<R>(r));
    }
    static T view(const HolderT& h) { return *h; }
    static Holder listened(const HolderT& h) { return h; }
    static void attach(ElementBase&, const HolderT&, Attachment&) {}
    static void detach(const HolderT&, Attachment&) {}
};

template <typename T>
struct StateKind : ValueKindBase<T> {
    static constexpr bool settable = true;
    static bool differs(const std::shared_ptr<const T>&, const std::shared_ptr<const T>&) {
        return true;
    }
};

template <typename T>
struct DerivedKind : ValueKindBase<T> {
    static constexpr bool settable = false;
    static bool differs(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
        if constexpr (std::equality_comparable<T>)
            return !(*a == *b);
        else
            return a != b;
    }
};

template <typename T>
struct ObjectKindBase {
    using Value = T;
    using HolderT = std::shared_ptr<T>;
    using ListenArg = T&;
    using Listened = T;
    static constexpr bool settable = false;
    template <typename R>
    static HolderT make(R&& r) {
        return toObject<T>(std::forward<R>(r));
    }
    static T& view(const HolderT& h) { return *h; }
    static Holder listened(const HolderT& h) { return h; }
    static bool differs(const HolderT& a, const HolderT& b) { return a != b; }
};

template <typename T>
struct PlainKind : ObjectKindBase<T> {
    using Attachment = NoAttachment;
    static void attach(ElementBase&, const std::shared_ptr<T>&, Attachment&) {}
    static void detach(const std::shared_ptr<T>&, Attachment&) {}
};

template <typename T>
struct StoreKind : ObjectKindBase<T> {
    static_assert(std::is_base_of_v<ChangeNotifier, T>, "a store cell holds a ChangeNotifier");
    using Attachment = QMetaObject::Connection;
    static void attach(ElementBase& e, const std::shared_ptr<T>& h, Attachment& conn) {
        std::weak_ptr<ContainerCore> core = e.core->weak_from_this();
        std::weak_ptr<T> weak = h;
        ElementBase* element = &e;
        conn = QObject::connect(h.get(), &ChangeNotifier::changed, [core, weak, element] {
            auto c = core.lock();
            auto s = weak.lock();
            if (!c || !s || c->disposed) return;
            c->sourceChanged(*element, s, s);
        });
    }
    static void detach(const std::shared_ptr<T>&, Attachment& conn) { QObject::disconnect(conn); }
};

template <typename N>
struct NotifierKind {
    using State = typename N::State;
    static_assert(std::is_base_of_v<StateNotifier<State>, N>,
                  "a notifier cell holds a StateNotifier");
    using Value = State;
    using HolderT = std::shared_ptr<N>;
    using ListenArg = const State&;
    using Listened = const State;
    using Attachment = NoAttachment;
    static constexpr bool settable = false;
    template <typename R>
    static HolderT make(R&& r) {
        return toObject<N>(std::forward<R>(r));
    }
    static State view(const HolderT& h) { return h->state(); }
    static Holder listened(const HolderT& h) { return NotifierAccess::state(*h); }
    static bool differs(const HolderT& a, const HolderT& b) { return a != b; }
    static void attach(ElementBase& e, const HolderT& h, Attachment&) {
        std::weak_ptr<ContainerCore> core = e.core->weak_from_this();
        ElementBase* element = &e;
        NotifierAccess::hook(*h, [core, element](Holder prev, Holder next) {
            auto c = core.lock();
            if (!c || c->disposed) return;
            c->sourceChanged(*element, std::move(prev), std::move(next));
        });
    }
    static void detach(const HolderT& h, Attachment&) { NotifierAccess::hook(*h, nullptr); }
};

template <typename Kind>
class Element final : public ElementBase {
public:
    using HolderT = typename Kind::HolderT;
    using Create = std::function<HolderT(Ref&)>;

    Element(ContainerCore* core, QString name, Create create)
        : ElementBase(core, std::move(name)), create_(std::move(create)) {}

    Outcome rebuild(Ref& r) override {
        HolderT fresh = create_(r);
        if (!fresh) throw StateError(name + QStringLiteral(" created no value"));
        HolderT old = std::move(holder);
        holder = std::move(fresh);
        Kind::attach(*this, holder, attachment_);
        Outcome o;
        o.next = Kind::listened(holder);
        if (old) {
            o.prev = Kind::listened(old);
            o.changed = Kind::differs(old, holder);
            core->retire(old);
        }
        return o;
    }
    void detachValue() override {
        if (holder) Kind::detach(holder, attachment_);
    }
    Holder releaseValue() override {
        Holder h = holder;
        holder.reset();
        return h;
    }
    Holder listenedView() const override { return holder ? Kind::listened(holder) : Holder(); }

    // A set of a state cell: the new value replaces the old one at once.
    template <typename V>
    void assign(V&& v) {
        HolderT fresh = Kind::make(std::forward<V>(v));
        HolderT old = std::exchange(holder, fresh);
        core->sourceChanged(*this, Kind::listened(old), Kind::listened(fresh));
    }

    HolderT holder;

private:
    Create create_;
    typename Kind::Attachment attachment_{};
};

// Wraps a user create function (Ref&) -> anything the kind can hold.
template <typename Kind, typename F>
std::function<typename Kind::HolderT(Ref&)> wrapCreate(F fn) {
    return [fn = std::move(fn)](Ref& r) -> typename Kind::HolderT { return Kind::make(fn(r)); };
}
template <typename Kind, typename Arg, typename F>
std::function<typename Kind::HolderT(Ref&, const Arg&)> wrapFamilyCreate(F fn) {
    return [fn = std::move(fn)](Ref& r, const Arg& a) ->
           typename Kind::HolderT { return Kind::make(fn(r, a)); };
}

template <typename Arg>
QString argText(const Arg& a) {
    if constexpr (std::is_convertible_v<Arg, QString>)
        return QString(a);
    else if constexpr (std::is_arithmetic_v<Arg>)
        return QString::number(a);
    else
        return QStringLiteral("…");
}

template <typename Arg>
struct FamilySlot {
    std::map<Arg, ElementBase*> members;
};

}  // namespace detail

// ---- descriptors ---------------------------------------------------------

template <typename KindT>
class BasicProvider {
public:
    using Kind = KindT;
    using HolderT = typename Kind::HolderT;

    template <typename F>
    requires std::invocable<F&, Ref&> BasicProvider(const char* name, F create)
        : name_(name), create_(detail::wrapCreate<Kind>(std::move(create))) {}
    BasicProvider(const BasicProvider&) = delete;
    BasicProvider& operator=(const BasicProvider&) = delete;

    const char* name() const { return name_; }

    template <typename F>
    requires std::invocable<F&, Ref&> Override overrideWith(F create)
    const { return {this, detail::wrapCreate<Kind>(std::move(create))}; }
    // The same value (object) in every build.
    template <typename V>
    Override overrideWithValue(V value) const {
        HolderT h = Kind::make(std::move(value));
        return {this, std::function<HolderT(Ref&)>([h](Ref&) { return h; })};
    }

    detail::Element<Kind>& elementIn(detail::ContainerCore& core) const {
        if (auto it = core.singles.find(this); it != core.singles.end())
            return static_cast<detail::Element<Kind>&>(*it->second);
        auto create = create_;
        if (auto* ov = core.overrideFor(this))
            create = std::any_cast<std::function<HolderT(Ref&)>>(*ov);
        auto& e = core.adopt(std::make_unique<detail::Element<Kind>>(
            &core, QString::fromUtf8(name_), std::move(create)));
        core.singles.emplace(this, &e);
        return e;
    }

private:
    const char* name_;
    std::function<HolderT(Ref&)> create_;
};

template <typename KindT, typename Arg>
class BasicFamily;

// One member of a family: a handle to pass to read, watch, set, listen.
template <typename KindT, typename Arg>
class FamilyMember {
public:
    using Kind = KindT;
    FamilyMember(const BasicFamily<KindT, Arg>* family, Arg arg)
        : family_(family), arg_(std::move(arg)) {}
    const Arg& arg() const { return arg_; }
    detail::Element<Kind>& elementIn(detail::ContainerCore& core) const {
        return family_->memberIn(core, arg_);
    }

private:
    const BasicFamily<KindT, Arg>* family_;
    Arg arg_;
};

template <typename KindT, typename Arg>
class BasicFamily {
public:
    using Kind = KindT;
    using HolderT = typename Kind::HolderT;
    using Create = std::function<HolderT(Ref&, const Arg&)>;

    template <typename F>
    requires std::invocable<F&, Ref&, const Arg&> BasicFamily(const char* name, F create)
        : name_(name), create_(detail::wrapFamilyCreate<Kind, Arg>(std::move(create))) {}
    BasicFamily(const BasicFamily&) = delete;
    BasicFamily& operator=(const BasicFamily&) = delete;

    FamilyMember<KindT, Arg> operator()(Arg arg) const { return {this, std::move(arg)}; }
    const char* name() const { return name_; }

    // Replaces the create function of every member.
    template <typename F>
    requires std::invocable<F&, Ref&, const Arg&> Override overrideWith(F create)
    const { return {this, detail::wrapFamilyCreate<Kind, Arg>(std::move(create))}; }

    detail::Element<Kind>& memberIn(detail::ContainerCore& core, const Arg& arg) const {
        auto& slotPtr = core.families[this];
        if (!slotPtr) slotPtr = std::make_shared<detail::FamilySlot<Arg>>();
        auto& slot = *std::static_pointer_cast<detail::FamilySlot<Arg>>(slotPtr);
        if (auto it = slot.members.find(arg); it != slot.members.end())
            return static_cast<detail::Element<Kind>&>(*it->second);
        Create create = create_;
        if (auto* ov = core.overrideFor(this)) create = std::any_cast<Create>(*ov);
        auto bound = [create, arg](Ref& r) { return create(r, arg); };
        const QString name =
            QString::fromUtf8(name_) + QLatin1Char('(') + detail::argText(arg) + QLatin1Char(')');
        auto& e =
            core.adopt(std::make_unique<detail::Element<Kind>>(&core, name, std::move(bound)));
        slot.members.emplace(arg, &e);
        return e;
    }

private:
    const char* name_;
    Create create_;
};

template <typename T>
class StateProvider : public BasicProvider<detail::StateKind<T>> {
public:
    using BasicProvider<detail::StateKind<T>>::BasicProvider;
};
template <typename T>
class Provider : public BasicProvider<detail::PlainKind<T>> {
public:
    using BasicProvider<detail::PlainKind<T>>::BasicProvider;
};
template <typename T>
class DerivedProvider : public BasicProvider<detail::DerivedKind<T>> {
public:
    using BasicProvider<detail::DerivedKind<T>>::BasicProvider;
};
template <typename T>
class StoreProvider : public BasicProvider<detail::StoreKind<T>> {
public:
    using BasicProvider<detail::StoreKind<T>>::BasicProvider;
};
template <typename N>
class NotifierProvider : public BasicProvider<detail::NotifierKind<N>> {
public:
    using BasicProvider<detail::NotifierKind<N>>::BasicProvider;
};

template <typename T, typename Arg>
class StateProviderFamily : public BasicFamily<detail::StateKind<T>, Arg> {
public:
    using BasicFamily<detail::StateKind<T>, Arg>::BasicFamily;
};
template <typename T, typename Arg>
class ProviderFamily : public BasicFamily<detail::PlainKind<T>, Arg> {
public:
    using BasicFamily<detail::PlainKind<T>, Arg>::BasicFamily;
};
template <typename T, typename Arg>
class DerivedProviderFamily : public BasicFamily<detail::DerivedKind<T>, Arg> {
public:
    using BasicFamily<detail::DerivedKind<T>, Arg>::BasicFamily;
};
template <typename T, typename Arg>
class StoreProviderFamily : public BasicFamily<detail::StoreKind<T>, Arg> {
public:
    using BasicFamily<detail::StoreKind<T>, Arg>::BasicFamily;
};
template <typename N, typename Arg>
class NotifierProviderFamily : public BasicFamily<detail::NotifierKind<N>, Arg> {
public:
    using BasicFamily<detail::NotifierKind<N>, Arg>::BasicFamily;
};

namespace detail {

template <typename P>
using KindOf = typename std::decay_t<P>::Kind;

// Listener forms: fn(), fn(next), fn(prev*, next) with prev null when none.
template <typename Kind, typename F>
std::function<void(const void*, const void*)> adaptListener(F fn) {
    using L = typename Kind::Listened;
    using Arg = typename Kind::ListenArg;
    if constexpr (std::is_invocable_v<F&, L*, Arg>) {
        return [fn = std::move(fn)](const void* prev, const void* next) mutable {
            fn(static_cast<L*>(const_cast<void*>(prev)), *static_cast<L*>(const_cast<void*>(next)));
        };
    } else if constexpr (std::is_invocable_v<F&, Arg>) {
        return [fn = std::move(fn)](const void*, const void* next) mutable {
            fn(*static_cast<L*>(const_cast<void*>(next)));
        };
    } else {
        static_assert(std::is_invocable_v<F&>, "listener takes (), (next) or (prev*, next)");
        return [fn = std::move(fn)](const void*, const void*) mutable { fn(); };
    }
}

template <typename Kind, typename F>
constexpr bool isListener =
    std::is_invocable_v<F&, typename Kind::Listened*, typename Kind::ListenArg> ||
    std::is_invocable_v<F&, typename Kind::ListenArg> || std::is_invocable_v<F&>;

void scheduleWatcher(const std::shared_ptr<ListenerSlot>& slot, QObject* context);

}  // namespace detail

// ---- container -------------------------------------------------------------

class ProviderContainer {
public:
    explicit ProviderContainer(std::vector<Override> overrides = {},
                               EngineContext* engine = nullptr);
    ~ProviderContainer();
    ProviderContainer(const ProviderContainer&) = delete;
    ProviderContainer& operator=(const ProviderContainer&) = delete;

    template <typename P>
    decltype(auto) read(const P& provider) {
        auto& e = provider.elementIn(core());
        core_->readFresh(e);
        return detail::KindOf<P>::view(e.holder);
    }

    template <typename P, typename V>
    requires detail::KindOf<P>::settable void set(const P& provider, V&& value) {
        auto& e = provider.elementIn(core());
        core_->readFresh(e);
        e.assign(typename detail::KindOf<P>::Value(std::forward<V>(value)));
    }

    // set(fn(current value)).
    template <typename P, typename F>
    requires detail::KindOf<P>::settable void update(const P& provider, F&& fn) {
        set(provider, fn(read(provider)));
    }

    // The object of a notifier cell.
    template <typename P>
    auto& notifier(const P& provider) {
        auto& e = provider.elementIn(core());
        core_->readFresh(e);
        return *e.holder;
    }

    // Whether the cell was created in this container.
    template <typename P>
    bool exists(const P& provider) {
        auto& e = provider.elementIn(core());
        return e.everBuilt;
    }

    // Synchronous listener, ended by the returned handle.
    template <typename P, typename F>
    requires detail::isListener<detail::KindOf<P>, F>
    [[nodiscard]] Subscription listen(const P& provider, F&& fn, bool fireImmediately = false) {
        auto slot = addListener(provider, std::forward<F>(fn), nullptr, fireImmediately);
        return Subscription(std::move(slot));
    }
    // Synchronous listener that ends with owner.
    template <typename P, typename F>
    requires detail::isListener<detail::KindOf<P>, F>
    void listen(const P& provider, QObject* owner, F&& fn, bool fireImmediately = false) {
        addListener(provider, std::forward<F>(fn), owner, fireImmediately);
    }

    // Rebuild callback fn() or fn(current) on the next event-loop turn after
    // one or more changes; ends with owner. A second watch of the same cell
    // by the same owner replaces the callback. Answers the current value.
    template <typename P, typename F>
    decltype(auto) watch(const P& provider, QObject* owner, F&& fn) {
        auto& e = provider.elementIn(core());
        core_->readFresh(e);
        auto call = watcherCall(provider, std::forward<F>(fn));
        bool replaced = false;
        for (auto& s : e.subscribers)
            if (s->coalesced && s->hasOwner && s->owner == owner && s->alive()) {
                s->onRebuild = call;
                replaced = true;
                break;
            }
        if (!replaced) {
            auto slot = std::make_shared<detail::ListenerSlot>();
            slot->coalesced = true;
            slot->hasOwner = true;
            slot->owner = owner;
            slot->onRebuild = std::move(call);
            core_->addSlot(e, slot);
        }
        return detail::KindOf<P>::view(e.holder);
    }
    // The same, ended by the returned handle.
    template <typename P, typename F>
    [[nodiscard]] Subscription watch(const P& provider, F&& fn) {
        auto& e = provider.elementIn(core());
        core_->readFresh(e);
        auto slot = std::make_shared<detail::ListenerSlot>();
        slot->coalesced = true;
        slot->onRebuild = watcherCall(provider, std::forward<F>(fn));
        core_->addSlot(e, slot);
        return Subscription(std::move(slot));
    }

    // Runs the dispose hooks (cells in reverse order of creation) and frees
    // every cell. Further use throws StateError.
    void dispose();
    bool isDisposed() const;
    EngineContext* engine() const;

    detail::ContainerCore& core() {
        core_->checkAlive();
        return *core_;
    }

private:
    template <typename P, typename F>
    std::shared_ptr<detail::ListenerSlot> addListener(const P& provider, F&& fn, QObject* owner,
                                                      bool fireImmediately) {
        auto& e = provider.elementIn(core());
        core_->readFresh(e);
        auto slot = std::make_shared<detail::ListenerSlot>();
        slot->onChange = detail::adaptListener<detail::KindOf<P>>(std::forward<F>(fn));
        if (owner) {
            slot->hasOwner = true;
            slot->owner = owner;
        }
        core_->addSlot(e, slot);
        if (fireImmediately) {
            auto view = e.listenedView();
            slot->onChange(nullptr, view.get());
        }
        return slot;
    }

    template <typename P, typename F>
    std::function<void()> watcherCall(const P& provider, F&& fn) {
        using Kind = detail::KindOf<P>;
        std::weak_ptr<detail::ContainerCore> weak = core_;
        auto* element = &provider.elementIn(core());
        return [weak, element, fn = std::forward<F>(fn)]() mutable {
            auto c = weak.lock();
            if (!c || c->disposed) return;
            c->readFresh(*element);
            if constexpr (std::is_invocable_v<F&, typename Kind::ListenArg>) {
                auto view = element->listenedView();
                fn(*static_cast<typename Kind::Listened*>(const_cast<void*>(view.get())));
            } else {
                fn();
            }
        };
    }

    std::shared_ptr<detail::ContainerCore> core_;
};

// ---- Ref templates ---------------------------------------------------------

template <typename P>
decltype(auto) Ref::watch(const P& provider) const {
    auto c = lock();
    if (element_->status != detail::ElementBase::Status::building)
        throw StateError(QStringLiteral("watch is only allowed while ") + element_->name +
                         QStringLiteral(" is being created"));
    auto& e = provider.elementIn(*c);
    c->readFresh(e);
    c->markWatched(*element_, e);
    return detail::KindOf<P>::view(e.holder);
}

template <typename P>
decltype(auto) Ref::read(const P& provider) const {
    auto c = lock();
    auto& e = provider.elementIn(*c);
    c->readFresh(e);
    return detail::KindOf<P>::view(e.holder);
}

template <typename P, typename V>
void Ref::set(const P& provider, V&& value) const {
    lock();
    container().set(provider, std::forward<V>(value));
}

template <typename P, typename F>
void Ref::update(const P& provider, F&& fn) const {
    lock();
    container().update(provider, std::forward<F>(fn));
}

template <typename P>
decltype(auto) Ref::notifier(const P& provider) const {
    lock();
    return container().notifier(provider);
}

template <typename P, typename F>
void Ref::listen(const P& provider, F&& fn, bool fireImmediately) const {
    auto c = lock();
    Subscription sub = container().listen(provider, std::forward<F>(fn), fireImmediately);
    element_->heldSubscriptions.push_back(std::move(sub));
}

}  // namespace korvanta::platform

// Cells reach their engine through ref.engine(); one include serves both.
#include "platform/state/engine_context.h"
