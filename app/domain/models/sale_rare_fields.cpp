/*
 * Keeps the set fields of a sale in one reference-counted block whose mask says which are present;
 * with none set there is no block. rebuild makes a new block for the wanted mask and then gives up
 * its hold on the old one, which release frees with the last holder.
 */
#include "app/domain/models/sale_rare_fields.h"

#include <new>

namespace korvanta {

namespace {

using platform::DateTime;

template <typename T>
T* at(char* p) {
    return std::launder(reinterpret_cast<T*>(p));
}

}  // namespace

// mask is the full set wanted afterwards. The given field comes from value, others from the old
// block, and one found in neither starts empty or 0. With fields 0 and 1 held, mask 0b101 and
// given 2, field 0 is carried over, 1 left out and 2 taken from value.
void SaleRareFields::rebuild(std::uint32_t mask, RareField given, void* value) {
    Block* old = b_;
    if (mask == 0) {
        b_ = nullptr;
        release(old);
        return;
    }
    unsigned size = 0;
    for (unsigned f = 0; f < kCount; ++f)
        if (mask & (1u << f)) size += sizeOf(1u << f);
    Block* b = new (::operator new(sizeof(Block) + size)) Block;
    b->mask = mask;
    // Moving out of the old block is safe only when no one else holds it.
    const bool ours = old && old->refs.load(std::memory_order_acquire) == 1;
    for (unsigned i = 0; i < kCount; ++i) {
        const std::uint32_t m = 1u << i;
        if (!(mask & m)) continue;
        const auto f = RareField(i);
        char* to = slot(b, f);
        char* from = value && f == given      ? static_cast<char*>(value)
                     : old && (old->mask & m) ? slot(old, f)
                                              : nullptr;
        // A text in value is moved from even when the old block is shared. One moved out of the
        // old block stays a valid QString, which release still destroys.
        const bool move = from && (from == value || ours);
        if (m & kTexts) {
            if (!from)
                new (to) QString();
            else if (move)
                new (to) QString(std::move(*at<QString>(from)));
            else
                new (to) QString(*at<QString>(from));
        } else if (m & kDates) {
            new (to) DateTime(from ? *at<DateTime>(from) : DateTime());
        } else {
            new (to) double(from ? *at<double>(from) : 0.0);
        }
    }
    b_ = b;
    release(old);
}

void SaleRareFields::release(Block* b) noexcept {
    if (!b || b->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    for (unsigned i = 0; i < kCount; ++i) {
        const std::uint32_t m = 1u << i;
        // Only texts are destroyed one by one; dates and numbers just go with the memory.
        if ((b->mask & m) && (m & kTexts)) at<QString>(slot(b, RareField(i)))->~QString();
    }
    b->~Block();
    ::operator delete(b);
}

bool operator==(const SaleRareFields& a, const SaleRareFields& b) {
    if (a.b_ == b.b_) return true;
    // An empty set has no block, so null on one side alone means different fields.
    if (!a.b_ || !b.b_ || a.b_->mask != b.b_->mask) return false;
    using R = SaleRareFields;
    for (unsigned i = 0; i < R::kCount; ++i) {
        const std::uint32_t m = 1u << i;
        if (!(a.b_->mask & m)) continue;
        const char* x = R::slot(a.b_, RareField(i));
        const char* y = R::slot(b.b_, RareField(i));
        const bool same = (m & R::kTexts) ? *std::launder(reinterpret_cast<const QString*>(x)) ==
                                                *std::launder(reinterpret_cast<const QString*>(y))
                          : (m & R::kDates)
                              ? *std::launder(reinterpret_cast<const DateTime*>(x)) ==
                                    *std::launder(reinterpret_cast<const DateTime*>(y))
                              : *std::launder(reinterpret_cast<const double*>(x)) ==
                                    *std::launder(reinterpret_cast<const double*>(y));
        if (!same) return false;
    }
    return true;
}

}  // namespace korvanta
