/*
 * Reads a patch's stock as a base count plus dated moves, changes that form and writes it back
 * with the sum beside it. baseOf and readMoves load the state, settle drops or folds what the base
 * covers, and write stores base, moves and sum together. Where settle is needed it runs before
 * write, since write sums whatever moves are left. Merging two versions picks one base and takes
 * the moves of both sides, so a move held by both counts once.
 */
#include "app/services/catalog/stock_moves.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "platform/time/date_time.h"

namespace korvanta {

using platform::Json;

namespace {

constexpr qint64 kDayMs = 86400000;

struct Base {
    double value = 0;
    std::optional<qint64> atMs;  // none: older than any
    bool moves = false;          // the patch keeps moves
};

// Sorted by time, then id: the same moves give the same sum everywhere.
struct Moves {
    std::map<std::pair<qint64, std::string>, double> byTime;
    std::set<std::string> ids;
    void add(qint64 at, const std::string& id, double delta) {
        // The first entry under an id wins, even if a later one carries another time or delta, so
        // a move read from both sides of a merge is summed once.
        if (ids.insert(id).second) byTime.emplace(std::pair{at, id}, delta);
    }
};

bool flagTrue(const Json& map, const char* key) {
    const auto it = map.find(key);
    return it != map.end() && it->is_boolean() && it->get<bool>();
}

double numberOr(const Json& map, const char* key, double fallback) {
    const auto it = map.find(key);
    return it != map.end() && it->is_number() && std::isfinite(it->get<double>())
               ? it->get<double>()
               : fallback;
}

std::optional<qint64> baseTimeOf(const Json& patch) {
    const auto it = patch.find("stockBaseAt");
    if (it == patch.end() || !it->is_string()) return std::nullopt;
    const auto at = platform::DateTime::tryParse(platform::qstr(it->get<std::string>()));
    if (!at) return std::nullopt;
    return at->millis();
}

Base baseOf(const Json& patch) {
    if (!hasStockMoves(patch)) return {numberOr(patch, "stock", 0), std::nullopt, false};
    return {numberOr(patch, "stockBase", 0), baseTimeOf(patch), true};
}

// A damaged move (not [finite number, time]) is left out.
void readMoves(const Json& patch, Moves& into) {
    const auto it = patch.find("stockMoves");
    if (it == patch.end() || !it->is_object()) return;
    for (auto m = it->begin(); m != it->end(); ++m) {
        const Json& v = m.value();
        if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number()) continue;
        const double delta = v[0].get<double>();
        if (!std::isfinite(delta)) continue;
        into.add(v[1].get<qint64>(), m.key(), delta);
    }
}

// A move at exactly the base's time stays, and with no base time none is older.
bool before(qint64 at, const std::optional<qint64>& base) { return base && at < *base; }

// Moves older than the base go; those older than the horizon go into it.
void settle(Base& base, Moves& moves, std::optional<qint64> nowMs) {
    auto& byTime = moves.byTime;
    for (auto it = byTime.begin(); it != byTime.end();)
        it = before(it->first.first, base.atMs) ? byTime.erase(it) : std::next(it);
    if (!nowMs) return;
    // Integer division cuts now to a whole UTC day, so tills writing on the same day share one
    // horizon: at day 10.5 it is the start of day 8.
    const qint64 horizon = (*nowMs / kDayMs - kStockFoldDays) * kDayMs;
    // What is left is not older than the base, so a base at or past the horizon leaves nothing to
    // fold.
    if (base.atMs && *base.atMs >= horizon) return;
    double folded = 0;
    bool any = false;
    for (auto it = byTime.begin(); it != byTime.end() && it->first.first < horizon;) {
        folded += it->second;
        any = true;
        it = byTime.erase(it);
    }
    if (!any) return;
    // A base of 10 with a folded move of -3 becomes 7, dated at the horizon, so a copy of that
    // move arriving later is dropped as older than the base.
    base.value += folded;
    base.atMs = horizon;
}

void write(Json& patch, const Base& base, const Moves& moves) {
    patch["stockBase"] = base.value;
    if (base.atMs)
        patch["stockBaseAt"] =
            platform::jsonText(platform::DateTime::fromMillis(*base.atMs, true).toIso());
    else
        patch.erase("stockBaseAt");
    Json held = Json::object();
    // Summed afresh from the base: 10 with moves -2 and 1 stores 9.
    double sum = base.value;
    for (const auto& [key, delta] : moves.byTime) {
        held[key.second] = Json::array({delta, key.first});
        sum += delta;
    }
    patch["stockMoves"] = std::move(held);
    patch["stock"] = sum;
}

}  // namespace

bool hasStockMoves(const Json& patch) {
    if (!patch.is_object()) return false;
    const auto moves = patch.find("stockMoves");
    const auto base = patch.find("stockBase");
    return moves != patch.end() && moves->is_object() && base != patch.end() && base->is_number();
}

void addStockMoves(Json& patch, const QList<PatchStockMove>& moves, double countBefore,
                   qint64 nowMs) {
    Base base = hasStockMoves(patch) ? baseOf(patch) : Base{countBefore, std::nullopt, true};
    Moves held;
    readMoves(patch, held);
    // A base dated after this till's now comes from a clock ahead of its own:
    // a move made on top of it is after it, whatever this clock says.
    const qint64 floor = base.atMs && *base.atMs > nowMs ? *base.atMs : 0;
    // With now 1000 and a base at 5000, a move made at 1000 is dated 5000 and so survives settle.
    for (const PatchStockMove& m : moves) {
        if (std::isfinite(m.delta)) held.add(std::max(m.atMs, floor), m.id.toStdString(), m.delta);
    }
    settle(base, held, nowMs);
    write(patch, base, held);
}

void setStockBase(Json& patch, double count, const QString& atUtc) {
    Base base{count, std::nullopt, true};
    // An unreadable time leaves the base undated, so it loses to a dated one in a merge.
    if (const auto at = platform::DateTime::tryParse(atUtc)) base.atMs = at->millis();
    write(patch, base, {});
}

void keepStockMoves(Json& patch, const Json& stored) {
    if (!hasStockMoves(stored) || flagTrue(stored, "stockManaged")) return;
    Base base = baseOf(stored);
    Moves held;
    readMoves(stored, held);
    // The stored moves are rewritten without settle, so none is dropped or folded here.
    write(patch, base, held);
}

void mergeStockMoveFields(Json& into, const Json* a, const Json* b) {
    if (!into.is_object() || flagTrue(into, "stockManaged")) return;
    if ((a && flagTrue(*a, "stockManaged")) || (b && flagTrue(*b, "stockManaged"))) return;
    const bool movesA = a && hasStockMoves(*a);
    const bool movesB = b && hasStockMoves(*b);
    if (!movesA && !movesB) return;
    std::optional<Base> chosen;
    const Base mine = baseOf(into);
    for (const Json* side : {a, b}) {
        if (!side) continue;
        const Base next = baseOf(*side);
        if (!chosen) {
            chosen = next;
            continue;
        }
        // An undated base counts as the smallest time, so two undated ones tie and go on to the
        // rules below.
        const qint64 was = chosen->atMs.value_or(std::numeric_limits<qint64>::min());
        const qint64 now = next.atMs.value_or(std::numeric_limits<qint64>::min());
        if (now > was) {
            chosen = next;
        } else if (now == was) {
            // An older count already holds moves: a base with moves wins;
            // then the version the edit merge kept.
            if (next.moves != chosen->moves) {
                if (next.moves) chosen = next;
            } else if (mine.moves && next.value == mine.value && chosen->value != mine.value) {
                chosen = next;
            }
        }
    }
    Moves held;
    if (movesA) readMoves(*a, held);
    if (movesB) readMoves(*b, held);
    Base base = *chosen;
    // No now is passed: a merge drops the moves the chosen base covers but folds none, leaving the
    // horizon to addStockMoves.
    settle(base, held, std::nullopt);
    write(into, base, held);
}

ProductPatchMap mergeStockMoves(ProductPatchMap merged, const ProductPatchMap& a,
                                const ProductPatchMap& b) {
    ProductPatchMap out;
    out.reserve(merged.size());
    for (auto& [id, patch] : merged.release()) {
        mergeStockMoveFields(patch, a.find(id), b.find(id));
        out.set(id, std::move(patch));
    }
    return out;
}

}  // namespace korvanta
