/*
 * Runs a stack of routes: pages share one stacked layout, sheets lie over them and dialogs open on
 * the window. Opening adds a Route to routes_ and tags its widget with a property, from which
 * Route::of and Navigator::of find the way back from any child widget. Back actions come through
 * eventFilter or maybePop and ask the pop entries; pop and removeRoute do not. A route leaves a
 * living navigator through detach, showTopPage, the observers and then finish, so awaiters resume
 * last and see the new stack.
 */
#include "platform/router/navigator.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariant>

namespace korvanta::platform {

namespace {
constexpr char kRouteProperty[] = "korvanta_route";

void setRouteProperty(QWidget* w, Route* r) {
    if (w) w->setProperty(kRouteProperty, QVariant::fromValue(static_cast<QObject*>(r)));
}

// Clears the tag only while it still names r: a widget that was tagged for another route since
// keeps the newer tag.
void clearRouteProperty(QWidget* w, Route* r) {
    if (!w) return;
    const QVariant v = w->property(kRouteProperty);
    if (v.isValid() && v.value<QObject*>() == r) w->setProperty(kRouteProperty, QVariant());
}

// The dimmed layer behind a sheet.
class SheetOverlay : public QWidget {
public:
    explicit SheetOverlay(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("navigator_sheet_barrier"));
        // A plain QWidget subclass does not paint a style sheet background without this attribute.
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(
            QStringLiteral("#navigator_sheet_barrier { background: rgba(0, 0, 0, 138); }"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // The stretch takes the free height, so the sheet that openSheet() adds after it sits at
        // the bottom.
        layout->addStretch(1);
    }
};
}  // namespace

// ---- Route -----------------------------------------------------------------

Route::Route(Navigator* navigator, RouteKind kind, QWidget* widget, RouteSettings settings)
    : QObject(navigator),
      navigator_(navigator),
      kind_(kind),
      widget_(widget),
      settings_(std::move(settings)) {}

// The tags hold raw pointers, so they must go before the route does; otherwise Route::of would
// follow a dangling one. Either widget may be gone already.
Route::~Route() {
    clearRouteProperty(widget_, this);
    clearRouteProperty(host_, this);
}

// Null as soon as detach() clears active_, although the Route object lives on until its deferred
// deletion.
Navigator* Route::navigator() const { return active_ ? navigator_.data() : nullptr; }

bool Route::isActive() const { return active_ && navigator_; }

bool Route::isCurrent() const {
    auto* n = navigator();
    return n && n->currentRoute() == this;
}

bool Route::isFirst() const {
    auto* n = navigator();
    return n && n->firstRoute() == this;
}

// A null entry or one already present is ignored, so each entry is asked and told once per back
// action.
void Route::addPopEntry(std::shared_ptr<PopEntry> entry) {
    if (entry && !hasPopEntry(entry.get())) popEntries_.push_back(std::move(entry));
}

void Route::removePopEntry(const PopEntry* entry) {
    std::erase_if(popEntries_, [entry](const auto& e) { return e.get() == entry; });
}

bool Route::hasPopEntry(const PopEntry* entry) const {
    for (const auto& e : popEntries_)
        if (e.get() == entry) return true;
    return false;
}

bool Route::allowsBackPop() const {
    for (const auto& e : popEntries_)
        if (!e->canPop()) return false;
    return true;
}

// Works on a copy, whose shared pointers keep the entries alive, so a callback may add or remove
// entries, itself included. An entry removed during the loop is still told.
void Route::notifyPopInvoked(bool didPop, const RouteResult& result) {
    const auto entries = popEntries_;
    for (const auto& e : entries) e->onPopInvoked(didPop, result);
}

// On top this is a pop, which tells the pop entries and fails for the last remaining route.
// Further down it is a removal, which tells the observers but not the entries. Neither asks
// canPop() of the entries.
bool Route::close(RouteResult result) {
    auto* n = navigator();
    if (!n) return false;
    if (isCurrent()) return n->pop(std::move(result));
    return n->removeRoute(this, std::move(result));
}

Route* Route::of(const QWidget* w) {
    for (const QWidget* x = w; x; x = x->parentWidget()) {
        const QVariant v = x->property(kRouteProperty);
        if (v.isValid())
            if (auto* r = qobject_cast<Route*>(v.value<QObject*>())) return r;
    }
    return nullptr;
}

Navigator* NavigatorObserver::navigator() const { return navigator_; }

NavigatorObserver::~NavigatorObserver() {
    if (navigator_) navigator_->removeObserver(this);
}

// ---- Navigator -------------------------------------------------------------

Navigator::Navigator(QWidget* parent) : QWidget(parent), pages_(new QStackedLayout(this)) {
    pages_->setContentsMargins(0, 0, 0, 0);
}

// The observers are let go first, so they hear nothing of the routes dropped here.
Navigator::~Navigator() {
    for (auto* o : observers_) o->navigator_ = nullptr;
    observers_.clear();
    // With routes_ emptied before any dialog is deleted, code that runs during the deletion finds
    // no route on the stack.
    const auto routes = routes_;
    routes_.clear();
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        Route* r = *it;
        r->active_ = false;
        r->closing_ = true;
        // A dialog is normally a child of the window, not of this widget, so it would outlive the
        // navigator. Pages and sheet overlays are children and go with it.
        if (r->kind_ == RouteKind::dialog && r->widget_) {
            r->widget_->removeEventFilter(this);
            QObject::disconnect(r->widget_, nullptr, this, nullptr);
            delete r->widget_.data();
        }
        // Later, so that no awaiter resumes inside this destructor.
        Completer<RouteResult> c = r->completer_;
        // Queued on the application because this object is going away; the lambda owns its own
        // completer copy. Without an application object nothing is completed.
        if (auto* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [c]() mutable { c.complete(RouteResult()); }, Qt::QueuedConnection);
    }
}

Route* Navigator::addRoute(RouteKind kind, QWidget* widget, RouteSettings settings, int index) {
    auto* route = new Route(this, kind, widget, std::move(settings));
    route->active_ = true;
    routes_.insert(index, route);
    setRouteProperty(widget, route);
    return route;
}

Route* Navigator::topPage() const {
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it)
        if ((*it)->kind_ == RouteKind::page) return *it;
    return nullptr;
}

// The stacked layout picks its own current widget as pages come and go, so each change to the
// stack ends by setting it again. A page replaced below the top thus stays hidden.
void Navigator::showTopPage() {
    if (auto* top = topPage(); top && top->widget_) pages_->setCurrentWidget(top->widget_);
}

template <typename F>
void Navigator::notifyObservers(F&& fn) {
    // An observer may remove or destroy itself or another one during the call. The loop therefore
    // runs over a copy and skips those no longer registered.
    const auto list = observers_;
    for (auto* o : list)
        if (observers_.contains(o)) fn(o);
}

SharedTask<RouteResult> Navigator::push(QWidget* page, RouteSettings settings) {
    return pushPage(page, std::move(settings))->popped();
}

Route* Navigator::pushPage(QWidget* page, RouteSettings settings) {
    if (!page) throw ArgumentError(QStringLiteral("page: must not be null"));
    Route* previous = currentRoute();
    pages_->addWidget(page);
    Route* route = addRoute(RouteKind::page, page, std::move(settings), int(routes_.size()));
    showTopPage();
    notifyObservers([&](NavigatorObserver* o) { o->didPush(route, previous); });
    return route;
}

Route* Navigator::pushReplacement(QWidget* page, RouteSettings settings, RouteResult result) {
    // With an empty stack there is no old route to complete, so result goes unused and this is a
    // plain push.
    if (Route* old = currentRoute())
        return replaceAt(old, page, std::move(settings), std::move(result));
    return pushPage(page, std::move(settings));
}

Route* Navigator::replaceRoute(Route* oldRoute, QWidget* page, RouteSettings settings) {
    return replaceAt(oldRoute, page, std::move(settings), {});
}

Route* Navigator::replaceAt(Route* oldRoute, QWidget* page, RouteSettings settings,
                            RouteResult result) {
    if (!page) throw ArgumentError(QStringLiteral("page: must not be null"));
    const int i = indexOf(oldRoute);
    if (i < 0) throw ArgumentError(QStringLiteral("oldRoute: not on this navigator"));
    pages_->addWidget(page);
    // The new route goes in at i and pushes the old one to i + 1. Replacing B in [A, B, C] has i =
    // 1: the stack becomes [A, N, B, C], and removing index 2 leaves [A, N, C].
    Route* route = addRoute(RouteKind::page, page, std::move(settings), i);
    routes_.removeAt(i + 1);
    detach(oldRoute, result);
    showTopPage();
    notifyObservers([&](NavigatorObserver* o) { o->didReplace(route, oldRoute); });
    finish(oldRoute, std::move(result));
    return route;
}

bool Navigator::removeRoute(Route* route, RouteResult result) {
    const int i = indexOf(route);
    if (i < 0) return false;
    take(route, false, result);
    return true;
}

SharedTask<RouteResult> Navigator::showDialog(QDialog* dialog, RouteSettings settings) {
    return openDialog(dialog, std::move(settings))->popped();
}

Route* Navigator::openDialog(QDialog* dialog, RouteSettings settings) {
    if (!dialog) throw ArgumentError(QStringLiteral("dialog: must not be null"));
    Route* previous = currentRoute();
    // setParent() without flags would clear the window flags and embed the dialog in the window. A
    // dialog that already has a parent keeps it.
    if (!dialog->parentWidget()) dialog->setParent(window(), dialog->windowFlags() | Qt::Dialog);
    Route* route = addRoute(RouteKind::dialog, dialog, std::move(settings), int(routes_.size()));
    // The filter and the connection are in place before open(), so a dialog that finishes while
    // being shown is still noticed.
    dialog->installEventFilter(this);
    QPointer<Route> weak(route);
    connect(dialog, &QDialog::finished, this, [this, weak](int code) {
        if (weak) onDialogFinished(weak, code);
    });
    dialog->open();
    notifyObservers([&](NavigatorObserver* o) { o->didPush(route, previous); });
    return route;
}

SharedTask<RouteResult> Navigator::showSheet(QWidget* sheet, RouteSettings settings) {
    return openSheet(sheet, std::move(settings))->popped();
}

Route* Navigator::openSheet(QWidget* sheet, RouteSettings settings) {
    if (!sheet) throw ArgumentError(QStringLiteral("sheet: must not be null"));
    Route* previous = currentRoute();
    auto* host = new SheetOverlay(this);
    host->layout()->addWidget(sheet);
    // The overlay is in no layout, so it is sized by hand here and again in resizeEvent().
    host->setGeometry(rect());
    Route* route = addRoute(RouteKind::sheet, sheet, std::move(settings), int(routes_.size()));
    route->host_ = host;
    setRouteProperty(host, route);
    host->installEventFilter(this);
    host->show();
    host->raise();
    // Keys the sheet leaves unhandled travel up to the overlay, where the event filter sees
    // Escape.
    sheet->setFocus(Qt::OtherFocusReason);
    notifyObservers([&](NavigatorObserver* o) { o->didPush(route, previous); });
    return route;
}

// For a dialog that ended itself. done(1) gives a result holding the int 1, while Rejected (0)
// leaves it empty. It counts as a pop only when the dialog was on top, otherwise as a removal.
void Navigator::onDialogFinished(Route* route, int code) {
    if (!route->active_ || route->closing_) return;
    RouteResult result;
    if (code != QDialog::Rejected) result = code;
    take(route, route == currentRoute(), result);
}

bool Navigator::pop(RouteResult result) {
    if (!canPop()) return false;
    take(currentRoute(), true, result);
    return true;
}

PopOutcome Navigator::maybePop(RouteResult result) {
    Route* top = currentRoute();
    if (!top) return PopOutcome::bubbled;
    return maybePopRoute(top, std::move(result));
}

PopOutcome Navigator::maybePopRoute(Route* route, RouteResult result) {
    if (indexOf(route) < 0) return PopOutcome::bubbled;
    // The entries are asked before the first-route test, so a guard on the only page answers
    // refused, not bubbled.
    if (!route->allowsBackPop()) {
        route->notifyPopInvoked(false, result);
        return PopOutcome::refused;
    }
    if (route == firstRoute()) return PopOutcome::bubbled;
    take(route, route == currentRoute(), result);
    return PopOutcome::popped;
}

PopOutcome Navigator::barrierTap(Route* route) {
    // Refused here without asking or telling the pop entries.
    if (!route->settings_.barrierDismissible) return PopOutcome::refused;
    return maybePopRoute(route);
}

void Navigator::popUntil(const std::function<bool(const Route&)>& predicate) {
    // The top is read anew each turn because a pop runs callbacks that can change the stack. If
    // the predicate never holds, [A, B, C] ends as [A].
    while (Route* top = currentRoute()) {
        if (predicate(*top) || !canPop()) break;
        pop();
    }
}

void Navigator::detach(Route* route, const RouteResult& result) {
    // Set before the widget is touched, so that a finished signal arriving meanwhile is ignored by
    // onDialogFinished().
    route->closing_ = true;
    route->active_ = false;
    QWidget* w = route->widget_;
    switch (route->kind_) {
        case RouteKind::page:
            if (w) {
                // Taking a page out of the layout leaves it a child of the navigator, so it needs
                // hiding until it is deleted.
                pages_->removeWidget(w);
                w->hide();
            }
            break;
        case RouteKind::dialog:
            if (auto* d = qobject_cast<QDialog*>(w)) {
                d->removeEventFilter(this);
                // Disconnected before done(), whose finished signal would otherwise lead back into
                // onDialogFinished(). Other listeners still get it.
                QObject::disconnect(d, nullptr, this, nullptr);
                // A dialog that ended itself is hidden by now and must not finish twice.
                if (d->isVisible())
                    d->done(result.has_value() ? QDialog::Accepted : QDialog::Rejected);
            }
            break;
        case RouteKind::sheet:
            if (route->host_) {
                route->host_->removeEventFilter(this);
                route->host_->hide();
            }
            break;
    }
}

// Takes a route off the stack for both pops and removals. Popping decides whether the pop entries
// are told and which observer call is made.
void Navigator::take(Route* route, bool popping, const RouteResult& result) {
    const int i = indexOf(route);
    if (i < 0) return;
    routes_.removeAt(i);
    // After the removal, i - 1 is still the route beneath. Removing B from [A, B, C] reports A,
    // although C is on top.
    Route* below = i > 0 ? routes_[i - 1] : nullptr;
    detach(route, result);
    showTopPage();
    QPointer<Navigator> self(this);
    if (popping) route->notifyPopInvoked(true, result);
    if (self) {
        // Read after the pop entries ran, since they may have pushed or popped.
        Route* top = currentRoute();
        notifyObservers([&](NavigatorObserver* o) {
            if (popping)
                o->didPop(route, top);
            else
                o->didRemove(route, below);
        });
    }
    finish(route, result);
}

// Deletion is deferred because a pop often starts in an event handler of the very widget that
// leaves. Deleting a sheet's overlay deletes the sheet inside it.
void Navigator::finish(Route* route, RouteResult result) {
    if (route->host_)
        route->host_->deleteLater();
    else if (route->widget_)
        route->widget_->deleteLater();
    route->deleteLater();
    // A local copy, so that completing does not depend on the route outliving what its awaiters
    // do.
    Completer<RouteResult> c = route->completer_;
    c.complete(std::move(result));
}

Route* Navigator::routeFor(const QObject* watched) const {
    for (Route* r : routes_)
        if (r->widget_ == watched || (r->host_ && r->host_ == watched)) return r;
    return nullptr;
}

// Installed on dialogs and sheet overlays, not on pages. Returning true keeps the event from the
// watched widget.
bool Navigator::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::Close && type != QEvent::MouseButtonPress)
        return QWidget::eventFilter(watched, event);
    Route* route = routeFor(watched);
    if (!route) return QWidget::eventFilter(watched, event);
    if (type == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            maybePopRoute(route);
            // Consumed even when refused; otherwise QDialog would reject itself on Escape and
            // bypass the pop entries.
            return true;
        }
        return false;
    }
    if (type == QEvent::Close) {
        // Only the window system's close; done() closes the dialog too.
        if (route->kind_ != RouteKind::dialog || !event->spontaneous()) return false;
        // The window system is told no, and the barrier tap then decides whether the dialog
        // closes.
        event->ignore();
        barrierTap(route);
        return true;
    }
    if (route->kind_ == RouteKind::sheet && watched == route->host_) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Presses the sheet did not accept propagate to the overlay too. Both positions are in
        // overlay coordinates, so the test keeps them from counting as barrier taps.
        if (route->widget_ && route->widget_->geometry().contains(mouse->position().toPoint()))
            return false;
        barrierTap(route);
        return true;
    }
    return false;
}

void Navigator::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (Route* r : routes_)
        if (r->host_) r->host_->setGeometry(rect());
}

void Navigator::addObserver(NavigatorObserver* observer) {
    if (!observer) return;
    if (observer->navigator_ == this) return;
    // Moving to another navigator needs removeObserver() first; adding twice to the same one does
    // nothing.
    if (observer->navigator_)
        throw StateError(QStringLiteral("a navigator observer belongs to one navigator"));
    observer->navigator_ = this;
    observers_.append(observer);
}

void Navigator::removeObserver(NavigatorObserver* observer) {
    if (!observer || observer->navigator_ != this) return;
    observers_.removeAll(observer);
    observer->navigator_ = nullptr;
}

Navigator* Navigator::of(const QWidget* w) {
    for (const QWidget* x = w; x; x = x->parentWidget()) {
        const QVariant v = x->property(kRouteProperty);
        // The tag is tried before the ancestor test because a dialog's parents lead to the window,
        // not to the navigator that opened it. The field is read directly, so a route that just
        // left the stack still answers.
        if (v.isValid())
            if (auto* r = qobject_cast<Route*>(v.value<QObject*>()); r && r->navigator_)
                return r->navigator_;
        if (auto* n = qobject_cast<const Navigator*>(x)) return const_cast<Navigator*>(n);
    }
    return nullptr;
}

Navigator* Navigator::parentNavigator() const {
    // Starts at the parent, as a search from this widget could answer this navigator itself.
    return parentWidget() ? of(parentWidget()) : nullptr;
}

Navigator* Navigator::rootOf(const QWidget* w) {
    Navigator* n = of(w);
    while (n)
        if (Navigator* p = n->parentNavigator())
            n = p;
        else
            break;
    return n;
}

}  // namespace korvanta::platform
