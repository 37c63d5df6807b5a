#pragma once
// The searchable texts of a numbered list of entries (the catalog's products,
// its barcode keys), laid end to end in one string so that a search is one
// pass over contiguous memory. Each entry's text ends with kSeparator, so a
// needle without that unit never matches across two entries or two tokens.
//
// A changed text cannot be rewritten in place without moving everything after
// it; it is kept aside instead and folded back into the string once enough
// have piled up. Matches still come in entry order.

#include <QString>
#include <QStringView>
#include <map>
#include <vector>

#include "app/services/catalog/text_scan.h"

namespace korvanta {

class SlotTexts {
public:
    static constexpr QChar kSeparator = QChar(u'\0');
    // Changed texts kept aside before they are folded back.
    static constexpr std::size_t kMaxAside = 512;

    qsizetype count() const { return qsizetype(start_.size()) - 1; }
    void clear();
    // Gives back what appending left unused.
    void squeeze();
    // Room for entries more texts of about units code units each: growing
    // a catalog's one string as it fills copies all of it at once.
    void reserve(qsizetype entries, qsizetype units);
    qsizetype units() const { return text_.size(); }

    // Entry count() gets text.
    void append(QStringView text);
    // Entry count() gets what write(QString& text) appends to the text.
    template <typename Write>
    void appendWith(Write&& write) {
        write(text_);
        start_.push_back(text_.size());
        aside_.push_back(0);
    }
    // text followed by kSeparator.
    void appendClosed(QStringView text);
    void replace(qsizetype entry, const QString& text);
    // A removed entry: it matches nothing from now on; its place stays until
    // compact().
    void release(qsizetype entry);
    // Keeps the entries whose flag is set, renumbered in order, and folds the
    // texts kept aside back in.
    void compact(const std::vector<char>& keep);

    // Calls visit(entry) for every entry whose text contains needle, in entry
    // order, until visit answers false. The needle must be non-empty and free
    // of kSeparator.
    template <typename Visit>
    void forEachMatch(QStringView needle, Visit&& visit) const;

private:
    qsizetype entryAt(qsizetype position) const;
    static bool contains(QStringView text, QStringView needle);

    QString text_;
    std::vector<qsizetype> start_{0};  // entry i is [start_[i], start_[i + 1])
    std::vector<char> aside_;          // entry's current text is in aside_ texts
    std::map<qsizetype, QString> asideTexts_;
};

template <typename Visit>
void SlotTexts::forEachMatch(QStringView needle, Visit&& visit) const {
    const QStringView all(text_);
    auto aside = asideTexts_.cbegin();
    qsizetype from = 0;
    while (true) {
        const qsizetype hit = from < all.size() ? findText(all, needle, from) : -1;
        const qsizetype entry = hit < 0 ? count() : entryAt(hit);
        // Texts kept aside for entries up to this one come first.
        for (; aside != asideTexts_.cend() && aside->first <= entry; ++aside)
            if (contains(aside->second, needle) && !visit(aside->first)) return;
        if (hit < 0) return;
        if (!aside_[std::size_t(entry)] && !visit(entry)) return;
        from = start_[std::size_t(entry) + 1];
    }
}

}  // namespace korvanta
