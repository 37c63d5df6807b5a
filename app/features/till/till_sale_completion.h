#pragma once
// The till's side of completing a sale (TillController::completeSale). The
// checks the pay sheet runs first, before it charges a card, and the stored
// sale itself are the sales service's.

#include "app/services/sales/sale_completion.h"
