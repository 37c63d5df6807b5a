#pragma once
// The handle of a listener: ends it when removed or destroyed.

#include <functional>
#include <utility>

namespace korvanta::platform {

// Ends its listener when removed or destroyed. Safe to outlive the service that made it.
class ListenerRegistration {
public:
    ListenerRegistration() = default;
    explicit ListenerRegistration(std::function<void()> remover) : remover_(std::move(remover)) {}
    ~ListenerRegistration() { remove(); }
    ListenerRegistration(ListenerRegistration&& o) noexcept : remover_(std::move(o.remover_)) {
        o.remover_ = nullptr;
    }
    ListenerRegistration& operator=(ListenerRegistration&& o) noexcept {
        if (this != &o) {
            remove();
            remover_ = std::move(o.remover_);
            o.remover_ = nullptr;
        }
        return *this;
    }
    ListenerRegistration(const ListenerRegistration&) = delete;
    ListenerRegistration& operator=(const ListenerRegistration&) = delete;
    void remove() {
        if (auto r = std::move(remover_)) {
            remover_ = nullptr;
            r();
        }
    }
    bool isActive() const { return bool(remover_); }

private:
    std::function<void()> remover_;
};

}  // namespace korvanta::platform
