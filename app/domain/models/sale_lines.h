#pragma once
// The lines of a stored sale, held compactly: a year of sales keeps every
// sale's lines in memory for the reports, and a CartLine of its own costs
// 328 bytes before its texts. One shared block per sale holds each line as
// varint-coded fields: texts that repeat from sale to sale (product ids,
// names, units, barcodes, categories, images, packs) as the index of a
// process-wide table that keeps each once, line ids inline, numbers as
// whole units, satang or the raw double. About 60 bytes a line.
//
// Read-only by element: at(), [] and iteration give a CartLine by value, so
// no pointer to a line outlives its read. The shared texts (all but lineId)
// stay in the table for the life of the process: a view of them stays valid.
// To change lines, take toList(), change it and assign the list back.
// Copies share the block; safe to read from several threads at once.

#include <QByteArray>
#include <QList>
#include <initializer_list>
#include <iterator>

#include "app/domain/models/cart_line.h"

namespace korvanta {

class SaleLines {
public:
    // An input iterator: the line is decoded into the iterator's own
    // CartLine, valid until the iterator moves or goes, so a loop over a
    // year of lines reuses one line's texts and buffers. It claims no more
    // (a reverse or multi-pass walk would read a line already gone): for
    // those, use at() or toList().
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using iterator_concept = std::input_iterator_tag;
        using value_type = CartLine;
        using difference_type = qsizetype;
        using reference = const CartLine&;
        using pointer = const CartLine*;

        const_iterator() = default;
        const_iterator(const SaleLines* lines, qsizetype i) : lines_(lines), i_(i) {}
        const CartLine& operator*() const {
            if (at_ != i_) {
                lines_->readInto(i_, line_);
                at_ = i_;
            }
            return line_;
        }
        const CartLine* operator->() const { return &**this; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        const_iterator operator++(int) { return {lines_, i_++}; }
        friend qsizetype operator-(const const_iterator& a, const const_iterator& b) {
            return a.i_ - b.i_;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.i_ == b.i_;
        }

    private:
        const SaleLines* lines_ = nullptr;
        qsizetype i_ = 0;
        mutable qsizetype at_ = -1;  // the index line_ holds
        mutable CartLine line_;
    };
    using iterator = const_iterator;
    using value_type = CartLine;
    using size_type = qsizetype;

    SaleLines() = default;
    SaleLines(const QList<CartLine>& lines);  // NOLINT: a list of lines is a sale's lines
    SaleLines(std::initializer_list<CartLine> lines);
    SaleLines& operator=(const QList<CartLine>& lines);
    SaleLines& operator=(std::initializer_list<CartLine> lines);

    qsizetype size() const;
    qsizetype count() const { return size(); }
    bool isEmpty() const { return size() == 0; }

    const CartLine at(qsizetype i) const;
    const CartLine operator[](qsizetype i) const { return at(i); }
    const CartLine first() const { return at(0); }
    const CartLine last() const { return at(size() - 1); }
    const CartLine constFirst() const { return first(); }

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Each of these re-encodes the whole block: for building a sale, not
    // for loops.
    void append(const CartLine& line);
    void replace(qsizetype i, const CartLine& line);
    void removeAt(qsizetype i);
    void clear() { data_.clear(); }

    // Whether a line is a counter service (CartLine::isShopService), known
    // without decoding: the reports ask it of every sale.
    bool hasShopService() const;

    QList<CartLine> toList() const;

    // CartLine::operator== line by line.
    bool operator==(const SaleLines& o) const;
    // The bytes of the block (the shared texts not counted).
    qsizetype encodedSize() const { return data_.size(); }
    // The block's identity: equal for copies that share it (not for reading).
    const void* identity() const { return data_.constData(); }

private:
    // Line i into l, reusing what l holds.
    void readInto(qsizetype i, CartLine& l) const;

    QByteArray data_;  // empty: no lines
};

}  // namespace korvanta
