#pragma once
// A product's stock in its patch as moves that every till merges: a dated
// base (the count a stock count or an explicit adjustment set) plus the
// moves after it, each a delta under the id of what moved it, kept once
// however often it travels. The patch's "stock" is always their sum, so a
// reader that knows nothing of moves reads the count as before; a patch
// without moves reads as a base of its "stock" with no date.
//
//   "stockBase": the base count
//   "stockBaseAt": ISO-8601 UTC time of the base (absent: older than any)
//   "stockMoves": {move id: [delta, milliseconds since the epoch]}
//
// Moves older than the base are in it already and go. So the document
// stays small, moves older than kFoldDays whole days are folded into the
// base when a till writes; a till that kept a move unsynced that long
// loses it to a till that folded past it.

#include <QList>
#include <QString>

#include "app/services/catalog/product_patch_map.h"
#include "platform/json/json.h"

namespace korvanta {

struct PatchStockMove {
    QString id;
    double delta = 0;
    qint64 atMs = 0;
};

inline constexpr int kStockFoldDays = 2;

// Whether the patch keeps its stock as a base and moves.
bool hasStockMoves(const platform::Json& patch);

// Adds the moves not held yet and sets "stock". A patch without moves
// starts from a base of countBefore (its stored count, or for a new patch
// the count before these moves). Folds what is older than the horizon
// from nowMs.
void addStockMoves(platform::Json& patch, const QList<PatchStockMove>& moves, double countBefore,
                   qint64 nowMs);

// An explicit count: the base from now, every earlier move in it.
void setStockBase(platform::Json& patch, double count, const QString& atUtc);

// Carries a stored patch's base and moves into a new version of it (an edit
// that does not set the stock), "stock" their sum.
void keepStockMoves(platform::Json& patch, const platform::Json& stored);

// The stock of one product's versions merged into `into`: the later base,
// and every move of both after it. Nothing when neither keeps moves or
// either is shared stock (its count is the cloud transaction's).
void mergeStockMoveFields(platform::Json& into, const platform::Json* a, const platform::Json* b);

// The same for every patch of merged, against the two maps it came from.
ProductPatchMap mergeStockMoves(ProductPatchMap merged, const ProductPatchMap& a,
                                const ProductPatchMap& b);

}  // namespace korvanta
