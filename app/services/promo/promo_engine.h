#pragma once
// Bill promotions turned into one bill discount and the cashier's gift
// notes. Lines keep their prices; the till adds the discount to its own and
// shows the notes as gift hints. Stateless: the only outside input is one
// reading of the clock per evaluation, so every rule is judged at the same
// minute.

#include <QList>
#include <QStringList>

#include "app/domain/models/cart_line.h"
#include "app/domain/models/promotion.h"

namespace korvanta::platform {
class Clock;
}

namespace korvanta {

struct PromoEvalResult {
    // Baht, unrounded; within 0 and the goods subtotal (0 when that is
    // negative).
    double discount = 0;
    // In the order of the rules that made them.
    QStringList notes;

    // The one result of a cart where nothing applies.
    static const PromoEvalResult& empty();
    bool operator==(const PromoEvalResult&) const = default;
};

class PromoEngine {
public:
    explicit PromoEngine(const platform::Clock& clock) : clock_(&clock) {}

    // Promotions in the order the store lists them; that order only decides
    // the order of the notes.
    PromoEvalResult evaluate(const QList<CartLine>& lines,
                             const QList<Promotion>& promotions) const;

private:
    // A rule with the cart lines its product list names.
    class RuleLines;
    // The line filter of every rule type.
    static bool _matchesLine(const RuleLines& rule, const CartLine& line);

    const platform::Clock* clock_;
};

}  // namespace korvanta
