/*
 * Keeps the texts of numbered entries in one string, with start_[i] and start_[i + 1] as the
 * bounds of entry i and aside_[i] telling a search to skip that stretch. Appending extends all
 * three in step; replacing or releasing an entry leaves its old units where they are and sets the
 * flag. compact() then rebuilds string, bounds and flags from the current texts.
 */
#include "app/services/catalog/slot_texts.h"

#include <algorithm>

namespace korvanta {

void SlotTexts::clear() {
    text_.clear();
    // The lone 0 is the empty state: count() is the size minus one, so it must stay.
    start_.assign(1, 0);
    aside_.clear();
    asideTexts_.clear();
}

void SlotTexts::squeeze() {
    text_.squeeze();
    start_.shrink_to_fit();
    aside_.shrink_to_fit();
}

void SlotTexts::reserve(qsizetype entries, qsizetype units) {
    if (entries <= 0) return;
    text_.reserve(text_.size() + entries * units);
    start_.reserve(start_.size() + std::size_t(entries));
    aside_.reserve(aside_.size() + std::size_t(entries));
}

void SlotTexts::append(QStringView text) {
    text_.append(text);
    start_.push_back(text_.size());
    aside_.push_back(0);
}

void SlotTexts::appendClosed(QStringView text) {
    text_.append(text);
    text_.append(kSeparator);
    start_.push_back(text_.size());
    aside_.push_back(0);
}

void SlotTexts::replace(qsizetype entry, const QString& text) {
    const std::size_t i = std::size_t(entry);
    if (aside_[i]) {
        asideTexts_[entry] = text;
        return;
    }
    const QStringView current = QStringView(text_).mid(start_[i], start_[i + 1] - start_[i]);
    if (current == text) return;
    aside_[i] = 1;
    asideTexts_[entry] = text;
    // The flags all say keep, so folding back leaves the entry numbers as they were; a released
    // entry becomes an empty text.
    if (asideTexts_.size() > kMaxAside) compact(std::vector<char>(start_.size() - 1, 1));
}

void SlotTexts::release(qsizetype entry) {
    aside_[std::size_t(entry)] = 1;
    asideTexts_.erase(entry);
}

void SlotTexts::compact(const std::vector<char>& keep) {
    QString text;
    std::vector<qsizetype> start{0};
    qsizetype units = 0;
    for (std::size_t i = 0; i + 1 < start_.size(); ++i)
        if (keep[i]) units += start_[i + 1] - start_[i];
    text.reserve(units);
    start.reserve(start_.size());
    for (std::size_t i = 0; i + 1 < start_.size(); ++i) {
        if (!keep[i]) continue;
        if (aside_[i]) {
            const auto it = asideTexts_.find(qsizetype(i));
            if (it != asideTexts_.end()) text.append(it->second);
        } else {
            text.append(QStringView(text_).mid(start_[i], start_[i + 1] - start_[i]));
        }
        start.push_back(text.size());
    }
    text_ = std::move(text);
    start_ = std::move(start);
    aside_.assign(start_.size() - 1, 0);
    asideTexts_.clear();
}

qsizetype SlotTexts::entryAt(qsizetype position) const {
    // With starts 0, 4, 9, position 4 gives index 2, and one less is entry 1.
    return qsizetype(std::upper_bound(start_.begin(), start_.end(), position) - start_.begin()) - 1;
}

bool SlotTexts::contains(QStringView text, QStringView needle) {
    return findText(text, needle) >= 0;
}

}  // namespace korvanta
