#pragma once
// An optional kept out of line, for the fields most records leave empty: one
// pointer in the record instead of the value's whole place, the value in a
// shared block when set. A year of sales carries a dozen such fields each.
// Reads and assigns as std::optional<T>; copies share the block, a write
// through a non-const access copies it first when shared. A block whose
// value was handed out by a non-const access is never shared again (the
// reference may still write), so later copies take a copy of their own.

#include <atomic>
#include <optional>
#include <type_traits>
#include <utility>

namespace korvanta {

template <typename T>
class RareOptional {
    struct Block {
        template <typename... A>
        explicit Block(A&&... a) : value(std::forward<A>(a)...) {}
        std::atomic<int> refs{1};
        bool handedOut = false;  // a mutable reference to value may live
        T value;
    };

public:
    using value_type = T;

    RareOptional() noexcept = default;
    RareOptional(std::nullopt_t) noexcept {}  // NOLINT: as std::optional
    RareOptional(const std::optional<T>& v) : b_(v ? new Block(*v) : nullptr) {}  // NOLINT
    RareOptional(std::optional<T>&& v)                                            // NOLINT
        : b_(v ? new Block(std::move(*v)) : nullptr) {}
    template <typename U = T>
    requires(std::is_constructible_v<T, U&&> &&
             !std::is_same_v<std::remove_cvref_t<U>, RareOptional> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>) RareOptional(U&& v)
        : b_(new Block(std::forward<U>(v))) {}  // NOLINT
    RareOptional(const RareOptional& o) : b_(o.b_) {
        if (!b_) return;
        if (b_->handedOut)
            b_ = new Block(b_->value);
        else
            b_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    RareOptional(RareOptional&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
    ~RareOptional() { drop(); }

    RareOptional& operator=(const RareOptional& o) {
        RareOptional(o).swap(*this);
        return *this;
    }
    RareOptional& operator=(RareOptional&& o) noexcept {
        RareOptional(std::move(o)).swap(*this);
        return *this;
    }
    RareOptional& operator=(std::nullopt_t) noexcept {
        reset();
        return *this;
    }

    void swap(RareOptional& o) noexcept { std::swap(b_, o.b_); }
    void reset() noexcept {
        drop();
        b_ = nullptr;
    }
    template <typename... A>
    T& emplace(A&&... a) {
        reset();
        b_ = new Block(std::forward<A>(a)...);
        b_->handedOut = true;
        return b_->value;
    }

    bool has_value() const noexcept { return b_ != nullptr; }
    explicit operator bool() const noexcept { return b_ != nullptr; }

    const T& operator*() const noexcept { return b_->value; }
    const T* operator->() const noexcept { return &b_->value; }
    T& operator*() { return own(); }
    T* operator->() { return &own(); }
    const T& value() const {
        if (!b_) throw std::bad_optional_access();
        return b_->value;
    }
    template <typename U>
    T value_or(U&& other) const {
        return b_ ? b_->value : T(std::forward<U>(other));
    }

    operator std::optional<T>() const {  // NOLINT: reads as the optional it is
        return b_ ? std::optional<T>(b_->value) : std::nullopt;
    }
    std::optional<T> toOptional() const { return *this; }

    friend bool operator==(const RareOptional& a, const RareOptional& b) {
        if (a.b_ == b.b_) return true;
        if (!a.b_ || !b.b_) return false;
        return a.b_->value == b.b_->value;
    }
    friend bool operator==(const RareOptional& a, const std::optional<T>& b) {
        if (!a.b_ || !b) return !a.b_ && !b;
        return a.b_->value == *b;
    }
    friend bool operator==(const RareOptional& a, std::nullopt_t) noexcept { return !a.b_; }
    // Plain functions, not templates: they win over std::optional's own
    // templates when an optional is compared with one of these.
    friend bool operator==(const RareOptional& a, const T& b) { return a.b_ && a.b_->value == b; }

private:
    void drop() noexcept {
        if (b_ && b_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b_;
    }
    // The value, this record's alone.
    T& own() {
        if (b_->refs.load(std::memory_order_acquire) != 1) {
            Block* mine = new Block(b_->value);
            drop();
            b_ = mine;
        }
        b_->handedOut = true;
        return b_->value;
    }

    Block* b_ = nullptr;
};

}  // namespace korvanta
