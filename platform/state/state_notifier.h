#pragma once
// Base of the objects that notifier cells hold: operations plus one state
// value. Every setState hands the cell a new state, which its watchers see.

#include <functional>
#include <memory>
#include <utility>

namespace korvanta::platform {

namespace detail {
struct NotifierAccess;
}

template <typename S>
class StateNotifier {
public:
    using State = S;

    explicit StateNotifier(S initial) : state_(std::make_shared<const S>(std::move(initial))) {}
    virtual ~StateNotifier() = default;
    StateNotifier(const StateNotifier&) = delete;
    StateNotifier& operator=(const StateNotifier&) = delete;

    const S& state() const { return *state_; }
    std::shared_ptr<const S> stateHolder() const { return state_; }
    // False before the cell took the object and after the cell dropped it.
    bool mounted() const { return bool(onChange_); }

protected:
    // Replaces the state and notifies the cell (always: a set is a change).
    void setState(S next) {
        auto prev = std::exchange(state_, std::make_shared<const S>(std::move(next)));
        if (onChange_) {
            auto hook = onChange_;  // the hook may drop itself while it runs
            hook(prev, state_);
        }
    }

private:
    friend struct detail::NotifierAccess;
    std::shared_ptr<const S> state_;
    std::function<void(std::shared_ptr<const void>, std::shared_ptr<const void>)> onChange_;
};

namespace detail {
struct NotifierAccess {
    template <typename N, typename F>
    static void hook(N& notifier, F&& fn) {
        notifier.onChange_ = std::forward<F>(fn);
    }
    template <typename N>
    static std::shared_ptr<const void> state(const N& notifier) {
        return notifier.state_;
    }
};
}  // namespace detail

}  // namespace korvanta::platform
