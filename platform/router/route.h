#pragma once
// Routes of the navigator: pages, dialogs and sheets, each a widget on one
// navigator's stack with a result task that completes when it leaves.
//
// Results are std::any (RouteResult): whatever the page pops with; empty
// when it was closed without a value (back, barrier, removal, the navigator
// ending). resultAs<T>() reads one.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/async/async.h"

namespace korvanta::platform {

class Navigator;

using RouteResult = std::any;

template <typename T>
std::optional<T> resultAs(const RouteResult& result) {
    if (const T* v = std::any_cast<T>(&result)) return *v;
    return std::nullopt;
}

enum class RouteKind { page, dialog, sheet };

struct RouteSettings {
    // The route's name (a path or a page name); observers and logs use it.
    QString name;
    // Set by the router for pages it built from its route table.
    bool routerPage = false;
    // Dialogs and sheets: whether a tap on the barrier (or the window's
    // close button) closes the route with an empty result.
    bool barrierDismissible = true;
};

// Consulted before a back action (maybePop, Escape, barrier) pops its route.
class PopEntry {
public:
    virtual ~PopEntry() = default;
    virtual bool canPop() const = 0;
    // After every back action on the route: didPop false when it was refused.
    virtual void onPopInvoked(bool didPop, const RouteResult& result) {
        (void)didPop;
        (void)result;
    }
};

// A pop entry with a settable flag and an optional callback.
class PopGuard : public PopEntry {
public:
    explicit PopGuard(bool canPop = true,
                      std::function<void(bool didPop, const RouteResult&)> onPopInvoked = {})
        : canPop_(canPop), callback_(std::move(onPopInvoked)) {}
    bool canPop() const override { return canPop_; }
    void setCanPop(bool v) { canPop_ = v; }
    void onPopInvoked(bool didPop, const RouteResult& result) override {
        if (callback_) callback_(didPop, result);
    }

private:
    bool canPop_;
    std::function<void(bool, const RouteResult&)> callback_;
};

class Route : public QObject {
    Q_OBJECT
public:
    ~Route() override;

    RouteKind kind() const { return kind_; }
    const RouteSettings& settings() const { return settings_; }
    const QString& name() const { return settings_.name; }
    bool isRouterPage() const { return settings_.routerPage; }
    bool isModal() const { return true; }  // pages, dialogs and sheets all are
    // The page, dialog or sheet widget (null once it was deleted).
    QWidget* widget() const { return widget_; }
    // The navigator while the route is on its stack.
    Navigator* navigator() const;
    bool isActive() const;
    bool isCurrent() const;
    bool isFirst() const;

    // Completes with the result once the route left its navigator.
    SharedTask<RouteResult> popped() const { return completer_.future(); }

    void addPopEntry(std::shared_ptr<PopEntry> entry);
    void removePopEntry(const PopEntry* entry);
    bool hasPopEntry(const PopEntry* entry) const;
    // Whether a back action may pop it: every pop entry agrees.
    bool allowsBackPop() const;

    // Closes this route with result: a pop when it is on top, else a removal.
    bool close(RouteResult result = {});
    bool close(const char*) = delete;  // pass a QString, not a char pointer

    // The route whose widget contains w (w itself or an ancestor), or null.
    static Route* of(const QWidget* w);

private:
    friend class Navigator;
    Route(Navigator* navigator, RouteKind kind, QWidget* widget, RouteSettings settings);
    void notifyPopInvoked(bool didPop, const RouteResult& result);

    QPointer<Navigator> navigator_;
    RouteKind kind_;
    QPointer<QWidget> widget_;
    QPointer<QWidget> host_;  // a sheet's overlay
    RouteSettings settings_;
    std::vector<std::shared_ptr<PopEntry>> popEntries_;
    Completer<RouteResult> completer_;
    bool active_ = false;
    bool closing_ = false;
};

// Told of every change of one navigator's stack. An observer belongs to at
// most one navigator and leaves it when destroyed. Route pointers are valid
// during the call; keep a QPointer<Route> beyond it.
class NavigatorObserver {
public:
    NavigatorObserver() = default;
    virtual ~NavigatorObserver();
    NavigatorObserver(const NavigatorObserver&) = delete;
    NavigatorObserver& operator=(const NavigatorObserver&) = delete;

    // previous: the route that was on top before.
    virtual void didPush(Route* route, Route* previous) {
        (void)route;
        (void)previous;
    }
    // previous: the route now on top.
    virtual void didPop(Route* route, Route* previous) {
        (void)route;
        (void)previous;
    }
    // previous: the route that was below the removed one.
    virtual void didRemove(Route* route, Route* previous) {
        (void)route;
        (void)previous;
    }
    virtual void didReplace(Route* newRoute, Route* oldRoute) {
        (void)newRoute;
        (void)oldRoute;
    }
    Navigator* navigator() const;

private:
    friend class Navigator;
    QPointer<Navigator> navigator_;
};

}  // namespace korvanta::platform
