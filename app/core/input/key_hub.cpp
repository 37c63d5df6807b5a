/*
 * Routes the application's key presses to registered handlers before the focused widget gets them.
 * Adding a handler stores it in a state block that the hub owns and each registration refers to
 * weakly, so a registration can outlive the hub. The event filter picks out the first delivery of
 * a key in its own engine's windows, and dispatch then offers it to the handlers until one
 * consumes it.
 */
#include "app/core/input/key_hub.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <exception>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

struct KeyHub::State {
    struct Entry {
        quint64 id;
        // Shared so that the copy dispatch makes keeps a handler alive even if it unregisters
        // itself while running.
        std::shared_ptr<KeyHandler> handler;
    };
    std::vector<Entry> entries;  // oldest first
    // Ids start at 1, so the 0 held by an empty or moved-from registration matches no entry.
    quint64 nextId = 1;

    bool contains(quint64 id) const {
        for (const Entry& e : entries)
            if (e.id == id) return true;
        return false;
    }
    void remove(quint64 id) {
        std::erase_if(entries, [id](const Entry& e) { return e.id == id; });
    }
};

KeyHub::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

KeyHub::Registration& KeyHub::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        // The old handler is unregistered before the new one is taken over; without the self-check
        // above, a self-move would unregister its own handler.
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void KeyHub::Registration::reset() {
    // Once the hub is gone the lock fails and nothing is left to remove; a second reset is equally
    // harmless.
    if (auto state = state_.lock()) state->remove(id_);
    state_.reset();
    id_ = 0;
}

bool KeyHub::Registration::isActive() const {
    auto state = state_.lock();
    return state && state->contains(id_);
}

KeyHub::KeyHub(platform::EngineContext& ctx) : ctx_(ctx), state_(std::make_shared<State>()) {
    if (qApp) qApp->installEventFilter(this);
}

KeyHub::~KeyHub() = default;

KeyHub::Registration KeyHub::add(KeyHandler handler) {
    const quint64 id = state_->nextId++;
    state_->entries.push_back({id, std::make_shared<KeyHandler>(std::move(handler))});
    return Registration(state_, id);
}

int KeyHub::handlerCount() const { return int(state_->entries.size()); }

bool KeyHub::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    // A key the focused widget ignores travels on to its parents through
    // this filter again; only its first delivery is dispatched.
    QWidget* window = widget->window();
    // With no focus widget in the window, the key is delivered to the window itself.
    QWidget* target = window->focusWidget();
    if (widget != (target ? target : window)) return false;
    // The filter sits on the whole application, so it also sees keys meant for other engines'
    // windows.
    if (platform::EngineContext::of(widget) != &ctx_) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!dispatch(*key)) return false;
    key->accept();
    return true;
}

bool KeyHub::dispatch(QKeyEvent& event) {
    if (state_->entries.empty()) return false;
    // A handler may register or unregister others while it runs.
    const std::vector<State::Entry> snapshot = state_->entries;
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        // Skips a handler that an earlier one in this run unregistered; one added during the run
        // waits for the next key.
        if (!state_->contains(it->id)) continue;
        try {
            if ((*it->handler)(event)) return true;
        } catch (const std::exception& e) {
            // An event filter cannot pass an error on; the key goes to the
            // next handler.
            platform::debugLog(QStringLiteral("key handler failed: ") + platform::errorTypeName(e));
        } catch (...) {
            platform::debugLog(QStringLiteral("key handler failed: unknown error"));
        }
    }
    return false;
}

KeyHub& keyHubOf(platform::EngineContext& ctx) { return ctx.get<KeyHub>(); }

}  // namespace korvanta
