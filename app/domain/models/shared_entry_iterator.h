#pragma once
// A random-access iterator over a list of shared pointers that reads the
// values behind them: the lists that share their records between copies
// (the reports' sales, the shelf's products) read as lists of values.

#include <QList>
#include <compare>
#include <iterator>
#include <memory>

namespace korvanta {

template <typename T>
class SharedEntryIterator {
public:
    using Entries = QList<std::shared_ptr<const T>>;
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = qsizetype;
    using pointer = const T*;
    using reference = const T&;

    SharedEntryIterator() = default;
    explicit SharedEntryIterator(typename Entries::const_iterator it) : it_(it) {}
    const T& operator*() const { return **it_; }
    const T* operator->() const { return it_->get(); }
    const T& operator[](qsizetype n) const { return *it_[n]; }
    // The shared pointer behind the entry.
    const std::shared_ptr<const T>& ptr() const { return *it_; }
    SharedEntryIterator& operator++() {
        ++it_;
        return *this;
    }
    SharedEntryIterator operator++(int) { return SharedEntryIterator(it_++); }
    SharedEntryIterator& operator--() {
        --it_;
        return *this;
    }
    SharedEntryIterator operator--(int) { return SharedEntryIterator(it_--); }
    SharedEntryIterator& operator+=(qsizetype n) {
        it_ += n;
        return *this;
    }
    SharedEntryIterator& operator-=(qsizetype n) {
        it_ -= n;
        return *this;
    }
    friend SharedEntryIterator operator+(SharedEntryIterator a, qsizetype n) { return a += n; }
    friend SharedEntryIterator operator+(qsizetype n, SharedEntryIterator a) { return a += n; }
    friend SharedEntryIterator operator-(SharedEntryIterator a, qsizetype n) { return a -= n; }
    friend qsizetype operator-(const SharedEntryIterator& a, const SharedEntryIterator& b) {
        return a.it_ - b.it_;
    }
    friend bool operator==(const SharedEntryIterator& a, const SharedEntryIterator& b) {
        return a.it_ == b.it_;
    }
    friend auto operator<=>(const SharedEntryIterator& a, const SharedEntryIterator& b) {
        return (a.it_ - b.it_) <=> 0;
    }

private:
    typename Entries::const_iterator it_{};
};

}  // namespace korvanta
