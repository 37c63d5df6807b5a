#pragma once
// Keeps a back action (back key, Escape, back gesture) from closing a page,
// dialog or sheet while the user types: while the on-screen keyboard is up,
// and for a short grace after it went down, every route of the observed
// navigator refuses a back pop, and the refused back only hides the
// keyboard. Pages with back buttons of their own ask dismissIfNeeded first.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "platform/router/navigator.h"
#include "platform/router/route.h"
#include "platform/time/time_source.h"

class QWidget;

namespace korvanta {

// The window's keyboard inset and the way to put the keyboard away.
class KeyboardInsetSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Height the on-screen keyboard covers at the window's bottom; 0 when
    // it is down (always on the desktop).
    virtual qreal bottomInset() const = 0;
    virtual void hideKeyboard() = 0;

Q_SIGNALS:
    void metricsChanged();
};

// The toolkit's input method.
class InputMethodKeyboardInsets : public KeyboardInsetSource {
    Q_OBJECT
public:
    explicit InputMethodKeyboardInsets(QObject* parent = nullptr);
    qreal bottomInset() const override;
    void hideKeyboard() override;
};

// The pop entry put on each observed route.
class KeyboardPopEntry : public platform::PopEntry {
public:
    KeyboardPopEntry(bool canPop, std::function<void()> hideKeyboard);
    bool canPop() const override { return canPop_; }
    // Listeners hear only real changes.
    void setCanPop(bool value);
    void addListener(std::function<void()> listener);
    void onPopInvoked(bool didPop, const platform::RouteResult& result) override;
    void hideKeyboard() const;
    void dispose();
    bool isDisposed() const { return disposed_; }

private:
    bool canPop_;
    bool disposed_ = false;
    std::function<void()> hide_;
    std::vector<std::function<void()>> listeners_;
};

class PosKeyboardNavigatorObserver : public platform::NavigatorObserver {
public:
    static constexpr qint64 kGraceMs = 250;

    // insets: the window's keyboard; none takes the input method's once
    // observing starts.
    explicit PosKeyboardNavigatorObserver(std::shared_ptr<KeyboardInsetSource> insets = nullptr);
    ~PosKeyboardNavigatorObserver() override;

    // Becomes navigator's observer and guards the routes already on it.
    void observe(platform::Navigator& navigator);

    void didPush(platform::Route* route, platform::Route* previous) override;
    void didPop(platform::Route* route, platform::Route* previous) override;
    void didRemove(platform::Route* route, platform::Route* previous) override;
    void didReplace(platform::Route* newRoute, platform::Route* oldRoute) override;

    // For back buttons of a page's own: true after hiding the keyboard when
    // context's route is guarded; false when it may pop (go back as usual).
    static bool dismissIfNeeded(const QWidget* context);
    // The entry of route in the map every observer shares, or null.
    static std::shared_ptr<KeyboardPopEntry> entryOf(const platform::Route* route);

    // Stops watching the keyboard, cancels the grace and detaches every
    // route; the observer leaves its navigator.
    void dispose();

    bool keyboardVisible() const { return keyboardVisible_; }
    bool graceRunning() const { return graceRunning_; }
    bool canPop() const { return !keyboardVisible_ && !graceRunning_; }
    int trackedRouteCount() const { return int(entries_.size()); }

private:
    struct Tracked {
        const platform::Route* key;
        QPointer<platform::Route> route;
        std::shared_ptr<KeyboardPopEntry> entry;
    };
    void attach(platform::Route* route);
    void detach(const platform::Route* key);
    void startObserving();
    void onMetricsChanged();
    void updateEntries();

    std::shared_ptr<KeyboardInsetSource> insets_;
    std::vector<Tracked> entries_;
    platform::Timers* timers_ = nullptr;
    platform::TimerId graceTimer_ = 0;
    QMetaObject::Connection metrics_;
    bool keyboardVisible_ = false;
    bool observingMetrics_ = false;
    bool graceRunning_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace korvanta
