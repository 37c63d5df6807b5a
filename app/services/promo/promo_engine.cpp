/*
 * Works out what the running promotions give on a cart: one sum of money off, and notes for free
 * gifts. evaluate keeps the promotions active now, indexes the cart's product ids once in
 * ProductLines, and builds a RuleLines per promotion for _matchesLine to consult. Discounts add
 * up, each worked out from the cart itself and not from what earlier promotions left, and the sum
 * is capped at the goods subtotal. The index holds pointers into the cart's list, so the list must
 * not change during a call.
 */
#include "app/services/promo/promo_engine.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/domain/models/money.h"
#include "platform/time/time_source.h"

namespace korvanta {

namespace {

// Service lines are told apart by their product id prefix. They match no promotion and stay out of
// the goods subtotal.
bool isServiceLine(const CartLine& line) {
    return line.productId.startsWith(QLatin1String(kShopServicePrefix));
}

// Whole number, halves away from zero, never "-0".
QString wholeText(double v) { return QString::number(std::round(v) + 0.0, 'f', 0); }

// The cart's product ids in order, each with its line; made once per call
// so that a rule's product list costs a binary search per listed id instead
// of a scan of the list per line.
class ProductLines {
public:
    explicit ProductLines(const QList<CartLine>& lines) {
        byId_.reserve(size_t(lines.size()));
        for (qsizetype i = 0; i < lines.size(); ++i) byId_.push_back({&lines[i].productId, i});
        std::sort(byId_.begin(), byId_.end(), less);
    }
    // Marks every line whose product is in ids.
    void mark(const QStringList& ids, std::vector<char>& hits) const {
        for (const QString& id : ids) {
            // The range covers each cart line with this product, so a product rung up on several
            // lines is marked on all of them. The 0 is a filler, as less compares ids only.
            auto range = std::equal_range(byId_.begin(), byId_.end(), Entry{&id, 0}, less);
            for (auto it = range.first; it != range.second; ++it) hits[size_t(it->line)] = 1;
        }
    }

private:
    struct Entry {
        const QString* id;
        qsizetype line;
    };
    static bool less(const Entry& a, const Entry& b) { return *a.id < *b.id; }
    std::vector<Entry> byId_;
};

struct Matched {
    double qty = 0;
    double amount = 0;
    int lines = 0;
};

}  // namespace

const PromoEvalResult& PromoEvalResult::empty() {
    static const PromoEvalResult none;
    return none;
}

class PromoEngine::RuleLines {
public:
    RuleLines(const Promotion& p, const QList<CartLine>& lines, const ProductLines& products)
        : rule(p), first(lines.constData()) {
        // With no product list the marks stay empty, so listsProductOf must not be called;
        // _matchesLine tests the list first.
        if (p.productIds.isEmpty()) return;
        listed.assign(size_t(lines.size()), 0);
        products.mark(p.productIds, listed);
    }
    // Whether the rule's product list names the line's product; lines are
    // known by their place in the cart.
    bool listsProductOf(const CartLine& line) const { return listed[size_t(&line - first)] != 0; }

    const Promotion& rule;
    // A line's place is its distance from this pointer, so callers must pass a reference into the
    // same cart list, not a copy of the line.
    const CartLine* first;
    std::vector<char> listed;
};

// An empty product or category list sets no limit; when both are filled a line must satisfy both.
// A line without a category fails a promotion that names categories.
bool PromoEngine::_matchesLine(const RuleLines& lines, const CartLine& line) {
    if (isServiceLine(line)) return false;
    const Promotion& p = lines.rule;
    if (!p.productIds.isEmpty() && !lines.listsProductOf(line)) return false;
    if (p.categoryIds.isEmpty()) return true;
    return line.categoryId && p.categoryIds.contains(*line.categoryId);
}

PromoEvalResult PromoEngine::evaluate(const QList<CartLine>& lines,
                                      const QList<Promotion>& promotions) const {
    // The clock is read once so that all promotions are judged at the same moment.
    const platform::DateTime now = clock_->now();
    QList<const Promotion*> active;
    for (const Promotion& p : promotions)
        if (p.isActiveAt(now)) active.append(&p);
    if (active.isEmpty() || lines.isEmpty()) return PromoEvalResult::empty();

    const ProductLines products(lines);
    double goods = 0;
    for (const CartLine& l : lines)
        if (!isServiceLine(l)) goods += l.netAmount();

    // The matching lines' quantity and amount; withFloor adds the ladder's
    // unit-price floor.
    auto matched = [&lines](const Promotion& p, const RuleLines& filter, bool withFloor) {
        Matched m;
        for (const CartLine& l : lines) {
            if (!_matchesLine(filter, l)) continue;
            if (withFloor && l.unitPrice < p.minUnitPrice) continue;
            m.qty += l.qty;
            m.amount += l.netAmount();
            ++m.lines;
        }
        return m;
    };

    double discount = 0;
    QStringList notes;
    for (const Promotion* rule : active) {
        const Promotion& p = *rule;
        const RuleLines filter(p, lines, products);
        switch (p.type) {
            case PromoType::percentOff:
            case PromoType::timeCategory: {
                const double base = matched(p, filter, false).amount;
                if (base > 0 && p.percentOff > 0)
                    discount += money::times(base, p.percentOff / 100);
                break;
            }
            case PromoType::amountOff:
                // The amount is per unit: 5 off on a quantity of 3 takes off 15.
                if (p.amountOff > 0)
                    for (const CartLine& l : lines)
                        if (_matchesLine(filter, l)) discount += money::times(p.amountOff, l.qty);
                break;
            case PromoType::freeGift: {
                // Gifts come per full group: buy 3 get 1 with 7 in the cart gives 2. They are only
                // noted and take no money off.
                const double q = matched(p, filter, false).qty;
                if (p.buyQty > 0 && q >= p.buyQty)
                    notes.append(p.name + QStringLiteral(": ของแถม × ") +
                                 wholeText(std::floor(q / p.buyQty) * p.giftQty));
                break;
            }
            case PromoType::billSpendGift:
                // The whole goods subtotal counts here, whatever products the promotion lists, and
                // the gift is given once however far the bill exceeds the minimum.
                if (p.minBillAmount > 0 && goods >= p.minBillAmount)
                    notes.append(p.name + QStringLiteral(": ครบ ") + wholeText(p.minBillAmount) +
                                 QStringLiteral(" ได้ของแถม × ") + wholeText(p.giftQty));
                break;
            case PromoType::bundleSet: {
                if (!(p.bundleQty > 0 && p.bundlePrice >= 0)) break;
                const Matched m = matched(p, filter, false);
                if (m.lines == 0) break;
                const double sets = std::floor(m.qty / p.bundleQty);
                if (sets < 1) break;
                // Mixed prices are averaged. With 3 for 100 and 7 units worth 280, the average is
                // 40 and there are 2 sets, so the saving is 240 less 200, or 40; the seventh unit
                // keeps its price.
                const double average = m.amount / (m.qty == 0 ? 1 : m.qty);
                const double saving = average * p.bundleQty * sets - p.bundlePrice * sets;
                if (saving > 0) discount += saving;
                break;
            }
            case PromoType::qtyLadderBill: {
                if (p.ladder.isEmpty()) break;
                const Matched m = matched(p, filter, true);
                // Nothing to take a share of: no money off.
                if (!(m.amount > 0)) break;
                QList<PromoLadderStep> steps = p.ladder;
                std::stable_sort(steps.begin(), steps.end(),
                                 [](const PromoLadderStep& a, const PromoLadderStep& b) {
                                     return a.minQty < b.minQty;
                                 });
                const PromoLadderStep* chosen = nullptr;
                // The last step reached wins: with steps at 3, 5 and 10, a quantity of 7 takes the
                // one at 5. The stable sort lets the later-listed of two equal steps win.
                for (const PromoLadderStep& s : steps)
                    if (s.minQty <= m.qty) chosen = &s;
                if (!chosen) break;
                const double percent = std::clamp(chosen->percentOff, 0.0, 100.0);
                const double amount = std::max(chosen->amountOff, 0.0);
                // A step's percentage and fixed amount both apply: 10 percent and 20 off 500 make
                // 70. The result cannot exceed the matched lines' amount.
                discount +=
                    std::clamp(money::times(m.amount, percent / 100) + amount, 0.0, m.amount);
                break;
            }
        }
    }

    // A negative goods subtotal gives no discount: a negative one would be
    // charged to the customer.
    const double cap = std::max(goods, 0.0);
    // Clamping would let a NaN through, so a sum or cap that is not finite gives no discount.
    discount = std::isfinite(discount) && std::isfinite(cap) ? std::clamp(discount, 0.0, cap) : 0.0;
    // Adding zero turns a negative zero into a plain one.
    discount += 0.0;
    if (discount == 0 && notes.isEmpty()) return PromoEvalResult::empty();
    return PromoEvalResult{discount, notes};
}

}  // namespace korvanta
