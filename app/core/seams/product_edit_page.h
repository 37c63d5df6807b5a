#pragma once
// The product editor, opened from a shelf tile's pencil. Until the editor
// exists the opener logs "ProductEditPage not available yet", opens nothing
// and completes at once.

#include <QCoro/QCoroTask>

#include "app/domain/models/product.h"

class QWidget;

namespace korvanta {

// Completes when the editor has closed; its answer is not used.
QCoro::Task<void> openProductEditPage(QWidget* context, Product product);

}  // namespace korvanta
