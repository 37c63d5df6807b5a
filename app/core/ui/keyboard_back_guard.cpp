/*
 * Connects the on-screen keyboard's state to a pop entry on each modal route of a navigator.
 * Navigator callbacks attach and detach the entries, and the first attach starts watching the
 * inset source. When the keyboard appears, disappears or its grace ends, canPop() is worked out
 * again and pushed to the entries. A refused pop reported to an entry hides the keyboard. A
 * process-wide map from route to entry lets the static dismissIfNeeded find the guard from any
 * widget.
 */
#include "app/core/ui/keyboard_back_guard.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QInputMethod>
#include <algorithm>

#include "app/core/ui/ui_time.h"

namespace korvanta {

using platform::Navigator;
using platform::Route;
using platform::RouteResult;

namespace {

// Route -> its entry, for any widget of the route to find. Weak, and keyed
// by address only: a route that is gone is never dereferenced through it.
QHash<const Route*, std::weak_ptr<KeyboardPopEntry>>& sharedEntries() {
    static QHash<const Route*, std::weak_ptr<KeyboardPopEntry>> map;
    return map;
}

}  // namespace

// ---- InputMethodKeyboardInsets ----------------------------------------------

InputMethodKeyboardInsets::InputMethodKeyboardInsets(QObject* parent)
    : KeyboardInsetSource(parent) {
    if (auto* im = QGuiApplication::inputMethod()) {
        connect(im, &QInputMethod::keyboardRectangleChanged, this,
                &KeyboardInsetSource::metricsChanged);
        connect(im, &QInputMethod::visibleChanged, this, &KeyboardInsetSource::metricsChanged);
    }
}

qreal InputMethodKeyboardInsets::bottomInset() const {
    auto* im = QGuiApplication::inputMethod();
    // A hidden keyboard counts as 0, whatever rectangle is still reported.
    if (!im || !im->isVisible()) return 0;
    return im->keyboardRectangle().height();
}

void InputMethodKeyboardInsets::hideKeyboard() {
    if (auto* im = QGuiApplication::inputMethod()) im->hide();
}

// ---- KeyboardPopEntry --------------------------------------------------------

KeyboardPopEntry::KeyboardPopEntry(bool canPop, std::function<void()> hideKeyboard)
    : canPop_(canPop), hide_(std::move(hideKeyboard)) {}

void KeyboardPopEntry::setCanPop(bool value) {
    if (disposed_ || value == canPop_) return;
    canPop_ = value;
    // Iterates over a copy, since a listener may call addListener or dispose and change the vector
    // during the loop.
    const auto listeners = listeners_;
    for (const auto& l : listeners) l();
}

void KeyboardPopEntry::addListener(std::function<void()> listener) {
    if (!disposed_ && listener) listeners_.push_back(std::move(listener));
}

void KeyboardPopEntry::onPopInvoked(bool didPop, const RouteResult&) {
    // A pop refused for some other reason while this entry allows it leaves the keyboard alone.
    if (!didPop && !canPop_) hideKeyboard();
}

void KeyboardPopEntry::hideKeyboard() const {
    if (hide_) hide_();
}

// After this setCanPop and addListener do nothing, while canPop() keeps its last value.
void KeyboardPopEntry::dispose() {
    disposed_ = true;
    listeners_.clear();
}

// ---- PosKeyboardNavigatorObserver --------------------------------------------

PosKeyboardNavigatorObserver::PosKeyboardNavigatorObserver(
    std::shared_ptr<KeyboardInsetSource> insets)
    : insets_(std::move(insets)) {}

PosKeyboardNavigatorObserver::~PosKeyboardNavigatorObserver() { dispose(); }

void PosKeyboardNavigatorObserver::observe(Navigator& nav) {
    nav.addObserver(this);
    // Routes already on the navigator are attached by hand; attach skips one that is tracked
    // already.
    for (Route* r : nav.routes()) attach(r);
}

void PosKeyboardNavigatorObserver::didPush(Route* route, Route*) { attach(route); }
void PosKeyboardNavigatorObserver::didPop(Route* route, Route*) { detach(route); }
void PosKeyboardNavigatorObserver::didRemove(Route* route, Route*) { detach(route); }
void PosKeyboardNavigatorObserver::didReplace(Route* newRoute, Route* oldRoute) {
    if (oldRoute) detach(oldRoute);
    if (newRoute) attach(newRoute);
}

void PosKeyboardNavigatorObserver::startObserving() {
    observingMetrics_ = true;
    Navigator* nav = navigator();
    timers_ = &uiTimers(nav);
    if (!insets_) insets_ = std::make_shared<InputMethodKeyboardInsets>();
    metrics_ = QObject::connect(insets_.get(), &KeyboardInsetSource::metricsChanged,
                                [this] { onMetricsChanged(); });
    // Takes the current state without telling entries, because none exist yet: attach calls this
    // before it creates the first one.
    keyboardVisible_ = insets_->bottomInset() > 0;
}

void PosKeyboardNavigatorObserver::attach(Route* route) {
    if (!route || !route->isModal()) return;
    for (const Tracked& t : entries_)
        if (t.key == route) return;
    // Must come before the entry is built, since canPop() below depends on the keyboard state read
    // there.
    if (!observingMetrics_) startObserving();
    // Held weakly, so an entry still on a route does not keep the inset source alive; once it is
    // gone, hiding does nothing.
    std::weak_ptr<KeyboardInsetSource> insets = insets_;
    auto entry = std::make_shared<KeyboardPopEntry>(canPop(), [insets] {
        if (auto s = insets.lock()) s->hideKeyboard();
    });
    // The raw pointer serves only as a key for comparing, while the QPointer turns null when the
    // route is destroyed and is the one to call through.
    entries_.push_back({route, QPointer<Route>(route), entry});
    sharedEntries().insert(route, entry);
    route->addPopEntry(entry);
    // Leaves however the route goes, also with its navigator.
    std::weak_ptr<int> alive = alive_;
    const Route* key = route;
    route->popped().onDone([this, alive, key] {
        // The observer may be gone when the route finishes; alive_ goes with it, so the check
        // comes before this is touched.
        if (!alive.expired()) detach(key);
    });
}

// Can be called more than once for a route, as didPop and popped() may both report its end; the
// second call finds no entry and returns.
void PosKeyboardNavigatorObserver::detach(const Route* key) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [key](const Tracked& t) { return t.key == key; });
    if (it == entries_.end()) return;
    Tracked gone = *it;
    entries_.erase(it);
    auto& shared = sharedEntries();
    // Removes the shared entry only if it is still this one, since the same address may have been
    // registered again with a newer entry.
    if (auto found = shared.find(key); found != shared.end() && found.value().lock() == gone.entry)
        shared.erase(found);
    // The route may be in the middle of its pop: unregister on the next turn.
    auto unregister = [route = gone.route, entry = gone.entry] {
        // The lambda holds the entry and a guarded route but not the observer, so it can run after
        // the observer is destroyed, and the entry lives until the route has let go of it.
        if (route) route->removePopEntry(entry.get());
        entry->dispose();
    };
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, unregister, Qt::QueuedConnection);
    else
        unregister();
}

// Only a switch between up and down counts: a height going from 300 to 320 returns early. When it
// drops to 0, popping stays refused for kGraceMs, 250 ms, until the timer updates the entries. If
// the keyboard returns after 100 ms, the timer is cancelled and popping was never allowed in
// between.
void PosKeyboardNavigatorObserver::onMetricsChanged() {
    const bool visible = insets_ && insets_->bottomInset() > 0;
    if (visible == keyboardVisible_) return;
    if (graceRunning_ && timers_) timers_->cancel(graceTimer_);
    graceRunning_ = false;
    graceTimer_ = 0;
    if (keyboardVisible_ && !visible && timers_) {
        graceRunning_ = true;
        std::weak_ptr<int> alive = alive_;
        graceTimer_ = timers_->singleShot(kGraceMs, [this, alive] {
            if (alive.expired()) return;
            graceRunning_ = false;
            graceTimer_ = 0;
            updateEntries();
        });
    }
    // Cleared only after graceRunning_ is set, and the entries are updated last, so they don't see
    // a moment of canPop() being true between keyboard and grace.
    keyboardVisible_ = visible;
    updateEntries();
}

void PosKeyboardNavigatorObserver::updateEntries() {
    const bool value = canPop();
    // A copy, because a listener reacting to the change may cause routes to be attached or
    // detached.
    const auto entries = entries_;
    for (const Tracked& t : entries) t.entry->setCanPop(value);
}

// The keyboard signal and the grace timer are stopped first, so neither can update entries while
// these are detached. Each detach removes the front element, which ends the loop.
void PosKeyboardNavigatorObserver::dispose() {
    if (metrics_) QObject::disconnect(metrics_);
    metrics_ = {};
    observingMetrics_ = false;
    if (graceRunning_ && timers_) timers_->cancel(graceTimer_);
    graceRunning_ = false;
    graceTimer_ = 0;
    while (!entries_.empty()) detach(entries_.front().key);
    if (Navigator* nav = navigator()) nav->removeObserver(this);
}

bool PosKeyboardNavigatorObserver::dismissIfNeeded(const QWidget* context) {
    const auto entry = entryOf(Route::of(context));
    // No entry means the route is not guarded, as with a widget outside a route or a route that is
    // not modal, and the caller goes back as usual.
    if (!entry || entry->canPop()) return false;
    entry->hideKeyboard();
    return true;
}

std::shared_ptr<KeyboardPopEntry> PosKeyboardNavigatorObserver::entryOf(const Route* route) {
    if (!route) return nullptr;
    auto& shared = sharedEntries();
    const auto found = shared.constFind(route);
    if (found == shared.constEnd()) return nullptr;
    return found.value().lock();
}

}  // namespace korvanta
