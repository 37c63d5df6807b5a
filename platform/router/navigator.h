#pragma once
// The navigator: one stack of routes per window (and per shell frame). The
// navigator is the widget that hosts them: pages in a stacked layout (the
// top page shows), sheets as overlays on top of it, dialogs as QDialogs
// opened with open() on its window. No nested event loop anywhere: every
// opening answers a task that completes with the route's result when the
// route leaves (see route.h for results).
//
// Results complete synchronously inside the pop, after the stack and the
// observers were updated. A popped route's widget is deleted on the next
// event-loop turn. When the navigator itself is destroyed, the routes still
// on it complete with an empty result on the next event-loop turn.

#include <QDialog>
#include <QList>
#include <QWidget>
#include <functional>

#include "platform/router/route.h"

class QStackedLayout;

namespace korvanta::platform {

enum class PopOutcome {
    popped,   // the top route left
    refused,  // a pop entry kept it (its entries were told didPop false)
    bubbled,  // nothing to pop here: only the first route is left
};

class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    // Pages. The navigator takes the widget.
    SharedTask<RouteResult> push(QWidget* page, RouteSettings settings = {});
    Route* pushPage(QWidget* page, RouteSettings settings = {});
    // Replaces the top route by a new page; the old one completes with result.
    Route* pushReplacement(QWidget* page, RouteSettings settings = {}, RouteResult result = {});
    // Replaces oldRoute (anywhere on the stack) by a new page.
    Route* replaceRoute(Route* oldRoute, QWidget* page, RouteSettings settings = {});
    // Removes a route from anywhere on the stack; it completes with result.
    bool removeRoute(Route* route, RouteResult result = {});

    // A dialog, opened with open() on this navigator's window. The dialog
    // closes its route with Route::of(this)->close(value) (or pop(value));
    // a dialog that ends itself with done(code) completes with the int code,
    // or empty for QDialog::Rejected. Escape is a back action (the pop
    // entries are asked); the window's close button counts as a barrier tap
    // (barrierDismissible is asked too).
    SharedTask<RouteResult> showDialog(QDialog* dialog, RouteSettings settings = {});
    Route* openDialog(QDialog* dialog, RouteSettings settings = {});
    // A sheet: the widget shown at the bottom of an overlay that covers the
    // navigator; a press on the overlay outside the sheet is a barrier tap.
    SharedTask<RouteResult> showSheet(QWidget* sheet, RouteSettings settings = {});
    Route* openSheet(QWidget* sheet, RouteSettings settings = {});

    // Pops the top route whatever its pop entries say; false (and nothing
    // happens) when only the first route is left.
    bool pop(RouteResult result = {});
    bool pop(const char*) = delete;  // pass a QString, not a char pointer
    bool canPop() const { return routes_.size() > 1; }
    // A back action: asks the top route's pop entries first.
    PopOutcome maybePop(RouteResult result = {});
    // A back action aimed at one route (Escape in a dialog, a barrier tap).
    PopOutcome maybePopRoute(Route* route, RouteResult result = {});
    // Pops (empty results) until predicate holds for the top route or only
    // the first route is left.
    void popUntil(const std::function<bool(const Route&)>& predicate);

    QList<Route*> routes() const { return routes_; }
    Route* currentRoute() const { return routes_.isEmpty() ? nullptr : routes_.last(); }
    Route* firstRoute() const { return routes_.isEmpty() ? nullptr : routes_.first(); }
    // The top page route (dialogs and sheets above it do not count).
    Route* topPage() const;

    void addObserver(NavigatorObserver* observer);
    void removeObserver(NavigatorObserver* observer);

    // The navigator nearest to w (the one hosting w's route, or w's nearest
    // navigator ancestor), the one containing that, and the outermost one.
    static Navigator* of(const QWidget* w);
    Navigator* parentNavigator() const;
    static Navigator* rootOf(const QWidget* w);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Route* addRoute(RouteKind kind, QWidget* widget, RouteSettings settings, int index);
    void take(Route* route, bool popping, const RouteResult& result);
    void detach(Route* route, const RouteResult& result);
    void finish(Route* route, RouteResult result);
    Route* replaceAt(Route* oldRoute, QWidget* page, RouteSettings settings, RouteResult result);
    Route* routeFor(const QObject* watched) const;
    PopOutcome barrierTap(Route* route);
    void showTopPage();
    void onDialogFinished(Route* route, int code);
    int indexOf(const Route* route) const {
        return int(routes_.indexOf(const_cast<Route*>(route)));
    }
    template <typename F>
    void notifyObservers(F&& fn);

    QStackedLayout* pages_;
    QList<Route*> routes_;
    QList<NavigatorObserver*> observers_;
};

}  // namespace korvanta::platform
