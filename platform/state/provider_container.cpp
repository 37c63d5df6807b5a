/*
 * Keeps the graph of provider cells up to date and tells their listeners. A change marks direct
 * followers dirty and farther ones check, and queues a notification; flush() brings the marked
 * cells up to date before dispatch() delivers it, at once to listeners and through the event loop
 * to watchers. The busy counter stops a read or change made during another read or flush from
 * starting a second flush, so its effects wait in the queues. Replaced objects are freed on a
 * later event-loop turn.
 */
#include "platform/state/provider_container.h"

#include <QCoreApplication>
#include <algorithm>
#include <unordered_map>

#include "platform/log/log.h"

namespace korvanta::platform {

namespace detail {

namespace {

template <typename C, typename V>
void eraseValue(C& c, const V& v) {
    c.erase(std::remove(c.begin(), c.end(), v), c.end());
}

template <typename C, typename V>
void addUnique(C& c, const V& v) {
    if (std::find(c.begin(), c.end(), v) == c.end()) c.push_back(v);
}

void logFailure(const QString& what, std::exception_ptr e) {
    debugLog(what + QStringLiteral(" failed: ") + errorText(e));
}

}  // namespace

ElementBase::ElementBase(ContainerCore* c, QString n) : core(c), name(std::move(n)) {}
ElementBase::~ElementBase() = default;

ContainerCore::ContainerCore(ProviderContainer* o, EngineContext* e, std::vector<Override> ovs)
    : owner(o), engine(e) {
    // When two overrides share a key, the later one wins.
    for (auto& ov : ovs) overrides[ov.key] = std::move(ov.create);
}

ContainerCore::~ContainerCore() { dispose(); }

void ContainerCore::checkAlive() const {
    if (disposed) throw StateError(QStringLiteral("the provider container was disposed"));
}

void ContainerCore::readFresh(ElementBase& e) {
    checkAlive();
    // A create function, or a listener run by flush(), may end the container; this keeps the core
    // alive until the call returns.
    auto self = shared_from_this();
    ++busy;
    try {
        ensureFresh(e);
    } catch (...) {
        // Flushes before rethrowing, because cells rebuilt before the failure may have queued
        // changes that would otherwise wait for a later read or set.
        --busy;
        if (busy == 0) flush();
        throw;
    }
    --busy;
    if (busy == 0) flush();
}

void ContainerCore::ensureFresh(ElementBase& e) {
    using S = ElementBase::Status;
    switch (e.status) {
        case S::clean:
            return;
        case S::building:
            throw StateError(e.name + QStringLiteral(" follows itself"));
        // Check means that something farther up changed, perhaps without effect here. The
        // dependencies are refreshed first, and one whose result differs marks this cell dirty
        // through build(). Example: a count goes from 3 to 4, so a derived "count > 10" is rebuilt
        // but stays false; a cell that follows only that one goes back to clean without a rebuild.
        case S::check: {
            const auto deps = e.deps;
            for (auto* d : deps) {
                try {
                    ensureFresh(*d);
                } catch (...) {
                    e.status = S::dirty;  // its own build reports the error
                }
                if (e.status == S::dirty) break;
            }
            if (e.status == S::check) {
                e.status = S::clean;
                return;
            }
            break;
        }
        case S::unbuilt:
        case S::dirty:
            break;
    }
    build(e);
}

void ContainerCore::build(ElementBase& e) {
    // Links are dropped because each build records anew what it watches, so a branch not taken
    // this time leaves no dependency behind. The dispose hooks run while the old value is still
    // held.
    for (auto* d : e.deps) eraseValue(d->dependents, &e);
    e.deps.clear();
    e.heldSubscriptions.clear();
    runDisposeHooks(e);
    e.detachValue();
    e.status = ElementBase::Status::building;
    ElementBase::Outcome o;
    try {
        o = e.rebuild(e.ref);
    } catch (...) {
        // Left dirty so that the next read runs the create function again instead of answering the
        // old value.
        e.status = ElementBase::Status::dirty;
        e.error = std::current_exception();
        throw;
    }
    e.error = nullptr;
    e.status = ElementBase::Status::clean;
    e.hasValue = true;
    // A first build has nobody to notify, since followers and listeners are linked only after the
    // read that builds the cell. Joining builtOrder here puts the cell after those it watched,
    // which the reverse walk in dispose() relies on.
    const bool first = !e.everBuilt;
    if (first) {
        e.everBuilt = true;
        builtOrder.push_back(&e);
        return;
    }
    if (o.changed) {
        markDependentsDirty(e);
        changes.push_back({&e, std::move(o.prev), std::move(o.next)});
    }
}

void ContainerCore::markWatched(ElementBase& from, ElementBase& dep) {
    addUnique(from.deps, &dep);
    addUnique(dep.dependents, &from);
}

void ContainerCore::markDependentsDirty(ElementBase& e) {
    using S = ElementBase::Status;
    for (auto* d : e.dependents) {
        // A cell in check is raised to dirty and queued a second time; flush() skips the spare
        // entry once the cell is clean.
        if (d->status != S::clean && d->status != S::check) continue;
        d->status = S::dirty;
        affected.push_back(d);
        for (auto* dd : d->dependents) markCheck(*dd);
    }
}

void ContainerCore::markCheck(ElementBase& e) {
    // Stopping at cells that are not clean ends the walk where paths meet, so a cell reached by
    // two routes is queued once by it.
    if (e.status != ElementBase::Status::clean) return;
    e.status = ElementBase::Status::check;
    affected.push_back(&e);
    for (auto* d : e.dependents) markCheck(*d);
}

void ContainerCore::sourceChanged(ElementBase& e, Holder prev, Holder next) {
    if (disposed || e.status == ElementBase::Status::building) return;
    markDependentsDirty(e);
    changes.push_back({&e, std::move(prev), std::move(next)});
    if (busy == 0) flush();
}

void ContainerCore::flush() {
    auto self = shared_from_this();  // a listener may end the container
    ++busy;
    for (;;) {
        if (disposed) break;
        while (!affected.empty()) {
            ElementBase* e = affected.front();
            // Removed before the rebuild, which may itself append to affected.
            affected.erase(affected.begin());
            if (e->status != ElementBase::Status::check && e->status != ElementBase::Status::dirty)
                continue;
            try {
                ensureFresh(*e);
            } catch (...) {
                logFailure(e->name + QStringLiteral(" rebuild"), std::current_exception());
            }
        }
        if (changes.empty() || disposed) break;
        // One change per round: a listener may set other cells, and their followers have to be
        // rebuilt before the next change goes out.
        Change c = std::move(changes.front());
        changes.pop_front();
        dispatch(c);
    }
    --busy;
    releaseGraveyard();
}

void ContainerCore::dispatch(const Change& change) {
    ElementBase& e = *change.element;
    // A copy, because a listener may add or end subscriptions on this cell. Slots added meanwhile
    // do not get this change, and ended ones are skipped.
    const auto subscribers = e.subscribers;
    for (const auto& s : subscribers) {
        if (disposed) return;
        if (!s->alive()) continue;
        if (s->coalesced) {
            // Queued on the owner when there is one, so Qt drops the call if the owner is
            // destroyed first.
            scheduleWatcher(s, s->hasOwner ? s->owner.data() : QCoreApplication::instance());
            continue;
        }
        try {
            s->onChange(change.prev.get(), change.next.get());
        } catch (...) {
            logFailure(e.name + QStringLiteral(" listener"), std::current_exception());
        }
    }
    std::erase_if(e.subscribers, [](const auto& s) { return !s->alive(); });
}

void ContainerCore::addSlot(ElementBase& e, std::shared_ptr<ListenerSlot> slot) {
    // Ended slots are cleared here as well, so they do not pile up on a cell that seldom changes.
    std::erase_if(e.subscribers, [](const auto& s) { return !s->alive(); });
    e.subscribers.push_back(std::move(slot));
}

void ContainerCore::addDisposeHook(ElementBase& e, std::function<void()> fn) {
    e.disposeHooks.emplace_back(++hookSeq, std::move(fn));
}

void ContainerCore::runDisposeHooks(ElementBase& e) {
    // Moved out so that the list being walked cannot change under the loop. A hook that throws is
    // logged and the others still run.
    auto hooks = std::move(e.disposeHooks);
    e.disposeHooks.clear();
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
        try {
            it->second();
        } catch (...) {
            logFailure(e.name + QStringLiteral(" dispose"), std::current_exception());
        }
    }
}

void ContainerCore::retire(Holder old) { graveyard.push_back(std::move(old)); }

namespace {
// Per container, the batches of old objects handed to the event loop and
// not yet freed: a container disposed before that turn frees them itself,
// while what they lean on (the engine's clock, its stores) still lives.
// Containers live on the event-loop thread.
std::unordered_map<const ContainerCore*, std::vector<std::weak_ptr<std::vector<Holder>>>>&
queuedDead() {
    static std::unordered_map<const ContainerCore*, std::vector<std::weak_ptr<std::vector<Holder>>>>
        batches;
    return batches;
}
std::vector<std::weak_ptr<std::vector<Holder>>>& queuedDeadOf(const ContainerCore* core) {
    return queuedDead()[core];
}
}  // namespace

void ContainerCore::releaseGraveyard() {
    if (graveyard.empty()) return;
    // Old objects die on the next event-loop turn: the change that replaced
    // them may have started inside one of their own signals.
    auto dead = std::make_shared<std::vector<Holder>>(std::move(graveyard));
    graveyard.clear();
    {
        std::vector<std::weak_ptr<std::vector<Holder>>>& mine = queuedDeadOf(this);
        // Batches whose event-loop turn has come are expired; dropping them keeps the list short
        // in a long-lived container.
        std::erase_if(mine, [](const auto& w) { return w.expired(); });
        mine.push_back(dead);
    }
    // Without an application object nothing is queued, and the batch is freed when this function
    // returns.
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [dead] { dead->clear(); }, Qt::QueuedConnection);
}

void ContainerCore::dispose() {
    if (disposed) return;
    // Set before the hooks run, so a late signal is ignored and a nested dispose() returns at
    // once.
    disposed = true;
    affected.clear();
    changes.clear();
    // A cell is disposed before the cells it was built from: reverse order
    // of first build, each cell's hooks in reverse order of registration.
    for (auto& e : elements) e->heldSubscriptions.clear();
    for (auto it = builtOrder.rbegin(); it != builtOrder.rend(); ++it) runDisposeHooks(**it);
    // Reaches cells that registered hooks in a first build that then failed, as these never joined
    // builtOrder.
    for (auto& e : elements) runDisposeHooks(*e);
    for (auto& e : elements) {
        e->detachValue();
        // A Subscription may still hold the slot; this makes its isActive() false and stops a
        // watcher call that is already queued.
        for (auto& s : e->subscribers) s->active = false;
        e->subscribers.clear();
    }
    for (auto it = builtOrder.rbegin(); it != builtOrder.rend(); ++it)
        (*it)->releaseValue().reset();
    graveyard.clear();
    if (auto it = queuedDead().find(this); it != queuedDead().end()) {
        const auto batches = std::move(it->second);
        // Erased before the batches are freed. The key is this core's address, which a later core
        // could be given again.
        queuedDead().erase(it);
        for (const auto& w : batches)
            if (auto batch = w.lock()) batch->clear();
    }
    for (auto& e : elements) e->releaseValue().reset();
    builtOrder.clear();
    singles.clear();
    families.clear();
    elements.clear();
}

void scheduleWatcher(const std::shared_ptr<ListenerSlot>& slot, QObject* context) {
    if (slot->scheduled) return;
    if (!context) {
        if (slot->onRebuild) slot->onRebuild();
        return;
    }
    // Merges changes: three sets before the event loop turns give one call, which reads the value
    // current by then.
    slot->scheduled = true;
    std::weak_ptr<ListenerSlot> weak = slot;
    QMetaObject::invokeMethod(
        context,
        [weak] {
            auto s = weak.lock();
            if (!s) return;
            // Cleared before the callback, so a change made inside it can schedule another call.
            s->scheduled = false;
            if (!s->alive() || !s->onRebuild) return;
            try {
                s->onRebuild();
            } catch (...) {
                logFailure(QStringLiteral("cell watcher"), std::current_exception());
            }
        },
        Qt::QueuedConnection);
}

}  // namespace detail

// ---- Ref -----------------------------------------------------------------

std::shared_ptr<detail::ContainerCore> Ref::lock() const {
    // The pointer is weak, so an object that keeps a Ref does not keep the container alive. A
    // default-constructed Ref fails here too.
    auto c = core_.lock();
    if (!c || c->disposed || !element_)
        throw StateError(QStringLiteral("the provider container was disposed"));
    return c;
}

void Ref::onDispose(std::function<void()> fn) const {
    auto c = lock();
    c->addDisposeHook(*element_, std::move(fn));
}

EngineContext& Ref::engine() const {
    auto c = lock();
    if (!c->engine) throw StateError(QStringLiteral("the provider container has no engine"));
    return *c->engine;
}

ProviderContainer& Ref::container() const { return *lock()->owner; }

bool Ref::mounted() const {
    auto c = core_.lock();
    return c && !c->disposed && element_;
}

// ---- ProviderContainer ---------------------------------------------------

ProviderContainer::ProviderContainer(std::vector<Override> overrides, EngineContext* engine)
    : core_(std::make_shared<detail::ContainerCore>(this, engine, std::move(overrides))) {}

// Disposes explicitly because a read or flush still on the stack may hold the core, which would
// put off its own destructor.
ProviderContainer::~ProviderContainer() { dispose(); }

void ProviderContainer::dispose() { core_->dispose(); }

bool ProviderContainer::isDisposed() const { return core_->disposed; }

EngineContext* ProviderContainer::engine() const { return core_->engine; }

}  // namespace korvanta::platform
