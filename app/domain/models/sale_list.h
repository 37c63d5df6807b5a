#pragma once
// A list of sales held by shared pointer: the lists the reports read share
// the history's own decoded sales (and the cloud's). Reads like a const
// QList<Sale>; the sales it holds are never changed through it.

#include <memory>

#include "app/domain/models/sale.h"
#include "app/domain/models/shared_list.h"

namespace korvanta {

using SalePtr = std::shared_ptr<const Sale>;
using SaleList = SharedList<Sale>;

}  // namespace korvanta
