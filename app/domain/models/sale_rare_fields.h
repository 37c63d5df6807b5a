#pragma once
// The fields few bills set (cancel, tax buyer, courier, coupons) in one
// shared block that holds only the fields set: a plain bill keeps a null
// pointer, a delivery bill a block of its three fields. Copies share the
// block; a set copies it first when another holder has it too. Safe to copy
// and read from several threads at once.

#include <QString>
#include <atomic>
#include <bit>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/time/date_time.h"

namespace korvanta {

enum class RareField : std::uint8_t {
    cancelReason,
    cancelledAt,
    buyerName,
    buyerTaxId,
    buyerAddress,
    buyerPhone,
    courierId,
    courierName,
    deliveryCommission,
    issuedCouponCode,
    issuedCouponDiscount,
    issuedCouponExpiresAt,
    issuedCouponRedeemMin,
    redeemedCouponCode,
};

namespace rare_fields {
constexpr std::uint32_t bit(RareField f) { return 1u << unsigned(f); }
inline constexpr std::uint32_t kDates =
    bit(RareField::cancelledAt) | bit(RareField::issuedCouponExpiresAt);
inline constexpr std::uint32_t kNumbers = bit(RareField::deliveryCommission) |
                                          bit(RareField::issuedCouponDiscount) |
                                          bit(RareField::issuedCouponRedeemMin);
inline constexpr unsigned kCount = unsigned(RareField::redeemedCouponCode) + 1;
inline constexpr std::uint32_t kTexts = ((1u << kCount) - 1) & ~kDates & ~kNumbers;
}  // namespace rare_fields

class SaleRareFields {
    static constexpr std::uint32_t bit(RareField f) { return rare_fields::bit(f); }
    static constexpr std::uint32_t kDates = rare_fields::kDates;
    static constexpr std::uint32_t kNumbers = rare_fields::kNumbers;
    static constexpr std::uint32_t kTexts = rare_fields::kTexts;
    static constexpr unsigned kCount = rare_fields::kCount;

public:
    template <RareField F>
    using Type = std::conditional_t<
        (rare_fields::kDates & rare_fields::bit(F)) != 0, platform::DateTime,
        std::conditional_t<(rare_fields::kNumbers & rare_fields::bit(F)) != 0, double, QString>>;

    SaleRareFields() noexcept = default;
    SaleRareFields(const SaleRareFields& o) noexcept : b_(o.b_) {
        if (b_) b_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    SaleRareFields(SaleRareFields&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
    SaleRareFields& operator=(const SaleRareFields& o) noexcept {
        SaleRareFields(o).swap(*this);
        return *this;
    }
    SaleRareFields& operator=(SaleRareFields&& o) noexcept {
        SaleRareFields(std::move(o)).swap(*this);
        return *this;
    }
    ~SaleRareFields() { release(b_); }
    void swap(SaleRareFields& o) noexcept { std::swap(b_, o.b_); }

    // Whether no field is set (then no block is held).
    bool isEmpty() const noexcept { return b_ == nullptr; }
    // The block's identity: equal for holders that share it.
    const void* identity() const noexcept { return b_; }

    template <RareField F>
    const Type<F>* find() const noexcept {
        if (!b_ || !(b_->mask & bit(F))) return nullptr;
        return std::launder(reinterpret_cast<const Type<F>*>(slot(b_, F)));
    }
    template <RareField F>
    std::optional<Type<F>> get() const {
        const Type<F>* v = find<F>();
        return v ? std::optional<Type<F>>(*v) : std::nullopt;
    }
    // A none drops the field; the last field dropped drops the block.
    template <RareField F>
    void set(std::optional<Type<F>> v) {
        if (v && b_ && (b_->mask & bit(F)) && b_->refs.load(std::memory_order_acquire) == 1) {
            *std::launder(reinterpret_cast<Type<F>*>(slot(b_, F))) = std::move(*v);
            return;
        }
        if (!v && !find<F>()) return;
        const std::uint32_t mask = b_ ? b_->mask : 0;
        rebuild(v ? mask | bit(F) : mask & ~bit(F), F, v ? &*v : nullptr);
    }
    // Calls edit(value&) on the field when it is set, in a block this holder
    // has alone (copied first when shared). No reference outlives the call.
    template <RareField F, typename Edit>
    void edit(Edit&& edit) {
        if (!find<F>()) return;
        if (b_->refs.load(std::memory_order_acquire) != 1) rebuild(b_->mask, F, nullptr);
        std::forward<Edit>(edit)(*std::launder(reinterpret_cast<Type<F>*>(slot(b_, F))));
    }

    // Same fields set, to the same values.
    friend bool operator==(const SaleRareFields& a, const SaleRareFields& b);

private:
    struct Block {
        std::atomic<int> refs{1};
        std::uint32_t mask = 0;
    };
    static_assert(sizeof(Block) == 8);
    static_assert(sizeof(QString) % 8 == 0 && alignof(QString) <= 8);
    static_assert(sizeof(platform::DateTime) % 8 == 0 && alignof(platform::DateTime) <= 8);

    static unsigned sizeOf(std::uint32_t b) {
        return (b & kTexts) ? sizeof(QString) : (b & kDates) ? sizeof(platform::DateTime) : 8;
    }
    // Where field f sits in a block of mask: after the set fields before it.
    static unsigned offsetOf(std::uint32_t mask, RareField f) {
        const std::uint32_t before = mask & (bit(f) - 1);
        return unsigned(std::popcount(before & kTexts)) * unsigned(sizeof(QString)) +
               unsigned(std::popcount(before & kDates)) * unsigned(sizeof(platform::DateTime)) +
               unsigned(std::popcount(before & kNumbers)) * 8u;
    }
    static char* slot(Block* b, RareField f) {
        return reinterpret_cast<char*>(b + 1) + offsetOf(b->mask, f);
    }
    static const char* slot(const Block* b, RareField f) {
        return reinterpret_cast<const char*>(b + 1) + offsetOf(b->mask, f);
    }
    // A block of mask in place of this one's: field given (when not null)
    // from *given, the others copied (or moved when the old block is ours).
    void rebuild(std::uint32_t mask, RareField given, void* value);
    static void release(Block* b) noexcept;

    Block* b_ = nullptr;
};

}  // namespace korvanta
