#pragma once
// The engine's keyboard: every key press of the engine's windows goes to
// the registered handlers, newest first, before the focused widget sees it.
// Pages that own keys (the till's shortcuts and its scanner capture, the
// pay sheet's keypad) register while they are up; the newest registration
// is the page on top. A handler answers whether it consumed the key; the
// first that does ends the dispatch and the focused widget never gets it.

#include <QObject>
#include <QtGlobal>
#include <functional>
#include <memory>

class QKeyEvent;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

using KeyHandler = std::function<bool(QKeyEvent& event)>;

class KeyHub : public QObject {
    Q_OBJECT
public:
    struct State;

    // Unregisters its handler when destroyed or reset (also after the hub
    // has gone).
    class Registration {
    public:
        Registration() = default;
        ~Registration() { reset(); }
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

        void reset();
        bool isActive() const;

    private:
        friend class KeyHub;
        Registration(std::weak_ptr<State> state, quint64 id) : state_(std::move(state)), id_(id) {}
        std::weak_ptr<State> state_;
        quint64 id_ = 0;
    };

    explicit KeyHub(platform::EngineContext& ctx);
    ~KeyHub() override;

    [[nodiscard]] Registration add(KeyHandler handler);
    int handlerCount() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool dispatch(QKeyEvent& event);

    platform::EngineContext& ctx_;
    std::shared_ptr<State> state_;
};

// The engine's hub, made (and its filter installed) on first use.
KeyHub& keyHubOf(platform::EngineContext& ctx);

}  // namespace korvanta
